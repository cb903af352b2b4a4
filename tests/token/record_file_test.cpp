/*
 * These tests queue a token's answers, call the record and piece functions, and compare the exact
 * command bytes that were sent. A record sits in the file as a two-byte length, high byte first,
 * followed by its data from file offset 2 on. Commands without a queued answer get 9000 without
 * data, which is enough for writes, while reads must have their answers queued first. Assigning a
 * new ScriptedToken in the middle of a test drops both the queue and the recorded commands, so the
 * next counts start at zero.
 */
#include "token/record_file.h"

#include "scripted_token.h"

namespace {

class RecordFileTest : public ScriptedTokenTest {
 protected:
  // Queues the answers to reading a record: its length, then the pieces of 128 bytes.
  void StoreRecord(const Bytes &record) {
    Answer({static_cast<uint8_t>(record.size() >> 8), static_cast<uint8_t>(record.size())}, 0x9000);
    for (size_t at = 0; at < record.size(); at += 128) {
      // The last piece takes what is left: 300 bytes are queued as 128, 128 and 44.
      size_t n = std::min<size_t>(128, record.size() - at);
      Answer(Bytes(record.begin() + at, record.begin() + at + n), 0x9000);
    }
  }
};

TEST_F(RecordFileTest, WritesTheLengthThenPiecesOf128Bytes) {
  const Bytes record = Sequence(300, 0);
  ASSERT_EQ(ZQ_WriteRecordFile(handle_, record.data(), 300), 0);
  // The data follows the length, so the pieces go to offsets 2, 2 + 128 = 0x82 and 2 + 256 =
  // 0x102. The last one carries 300 - 256 = 44 = 0x2C bytes.
  EXPECT_EQ(Sent(),
            (std::vector<Bytes>{
                Hex("00 D6 00 00 02 01 2C"),
                Join({Hex("00 D6 00 02 80"), Bytes(record.begin(), record.begin() + 128)}),
                Join({Hex("00 D6 00 82 80"), Bytes(record.begin() + 128, record.begin() + 256)}),
                Join({Hex("00 D6 01 02 2C"), Bytes(record.begin() + 256, record.end())}),
            }));
}

TEST_F(RecordFileTest, PieceBoundaries) {
  const Bytes record = Sequence(129, 0x10);
  ASSERT_EQ(ZQ_WriteRecordFile(handle_, record.data(), 128), 0);
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], Hex("00 D6 00 00 02 00 80"));

  Token() = ScriptedToken();
  ASSERT_EQ(ZQ_WriteRecordFile(handle_, record.data(), 129), 0);
  ASSERT_EQ(Sent().size(), 3u);
  // The 129th byte gets a piece of its own. Its value is 0x10 + 128 = 0x90, which shows that the
  // right byte was sent.
  EXPECT_EQ(Sent()[2], Hex("00 D6 00 82 01 90"));

  Token() = ScriptedToken();
  // A null record is accepted together with length 0, and then the length is the only thing
  // written.
  ASSERT_EQ(ZQ_WriteRecordFile(handle_, nullptr, 0), 0);
  EXPECT_EQ(Sent(), std::vector<Bytes>{Hex("00 D6 00 00 02 00 00")});
}

TEST_F(RecordFileTest, WriteRefusesLengthsOutsideTheRecordAndStopsAtAFailure) {
  const Bytes record(300, 0x11);
  EXPECT_EQ(ZQ_WriteRecordFile(handle_, record.data(), -1), -1);
  // FF FF in the length field reads back as a file never written, so it cannot be stored as a
  // length.
  EXPECT_EQ(ZQ_WriteRecordFile(handle_, record.data(), 0xFFFF), -1);
  EXPECT_EQ(ZQ_WriteRecordFile(handle_, nullptr, 10), -1);
  EXPECT_TRUE(Sent().empty());

  Answer({}, 0x9000);
  Answer({}, 0x6581);
  // The length went through and the first piece failed, so the old record is no longer whole: the
  // result is -1, not kRecordKept, and the remaining pieces are not sent.
  EXPECT_EQ(ZQ_WriteRecordFile(handle_, record.data(), 300), -1);
  EXPECT_EQ(Sent().size(), 2u);

  // A failing first command, the length, overwrote nothing of the file.
  for (uint16_t status : {0x6A80, 0x6581, 0xFF04}) {
    Token() = ScriptedToken();
    Answer({}, status);
    EXPECT_EQ(ZQ_WriteRecordFile(handle_, record.data(), 300), kRecordKept) << status;
    EXPECT_EQ(Sent().size(), 1u);
  }
}

TEST_F(RecordFileTest, ReadsTheWholeRecord) {
  const Bytes record = Sequence(300, 7);
  StoreRecord(record);
  Bytes buffer(300);
  uint32_t length = 0;
  ASSERT_EQ(ZQ_ReadRecordFile(handle_, buffer.data(), buffer.size(), &length), 0);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(buffer, record);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("00 B0 00 00 02"), Hex("00 B0 00 02 80"),
                                        Hex("00 B0 00 82 80"), Hex("00 B0 01 02 2C")}));
}

TEST_F(RecordFileTest, SizeQueryAndEmptyRecord) {
  StoreRecord(Sequence(300, 7));
  uint32_t length = 0;
  // A null buffer of size 0 asks for the length alone, so the queued pieces stay unread.
  ASSERT_EQ(ZQ_ReadRecordFile(handle_, nullptr, 0, &length), 0);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(Sent().size(), 1u);

  Token() = ScriptedToken();
  Answer(Hex("00 00"), 0x9000);
  uint8_t one = 0;
  ASSERT_EQ(ZQ_ReadRecordFile(handle_, &one, 1, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(RecordFileTest, ReadFailures) {
  uint32_t length = 77;
  Bytes buffer(200);
  Answer(Hex("FF FF"), 0x9000);  // never written
  EXPECT_EQ(ZQ_ReadRecordFile(handle_, buffer.data(), buffer.size(), &length), -1);
  EXPECT_EQ(Sent().size(), 1u);

  Token() = ScriptedToken();
  // 201 bytes against a buffer of 200: the length alone decides, before any piece is asked for.
  StoreRecord(Sequence(201, 0));  // longer than the buffer
  EXPECT_EQ(ZQ_ReadRecordFile(handle_, buffer.data(), buffer.size(), &length), -1);
  EXPECT_EQ(Sent().size(), 1u);

  Token() = ScriptedToken();
  // 00 C8 is 200, which fits the buffer, so the read goes on to a first piece of 128 bytes.
  Answer(Hex("00 C8"), 0x9000);
  Answer(Sequence(100, 0), 0x9000);  // 128 bytes asked for
  EXPECT_EQ(ZQ_ReadRecordFile(handle_, buffer.data(), buffer.size(), &length), -1);
  EXPECT_EQ(Sent().size(), 2u);

  Token() = ScriptedToken();
  Answer(Hex("00"), 0x9000);  // a length of one byte
  EXPECT_EQ(ZQ_ReadRecordFile(handle_, buffer.data(), buffer.size(), &length), -1);

  Token() = ScriptedToken();
  Answer({}, 0x6A82);
  EXPECT_EQ(ZQ_ReadRecordFile(handle_, buffer.data(), buffer.size(), &length), -1);

  Token() = ScriptedToken();
  StoreRecord(Sequence(150, 0));
  // The last answer is the second piece, with all its 150 - 128 = 22 bytes, so only its status can
  // make the read fail.
  Token().responses.back().status = 0x6B00;
  EXPECT_EQ(ZQ_ReadRecordFile(handle_, buffer.data(), buffer.size(), &length), -1);
}

// ---- A part of a record.

// The length and a part that fit one piece come in one command from the file's start.
TEST_F(RecordFileTest, APartNearTheStartComesWithTheLengthInOneCommand) {
  const Bytes stored = Join({Hex("01 2C"), Sequence(126, 0)});
  // The command asks for 2 length bytes, 68 bytes before the part and the 41 of the part: 111 =
  // 0x6F, within one piece of 128.
  Answer(Bytes(stored.begin(), stored.begin() + 111), 0x9000);
  Bytes part(41, 0xEE);
  uint32_t length = 0;
  ASSERT_EQ(ZQ_ReadRecordPart(handle_, 1156, 68, part.data(), 41, &length), 0);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(part, Sequence(41, 68));
  EXPECT_EQ(Sent(), std::vector<Bytes>{Hex("00 B0 00 00 6F")});
}

// Further in: the length, then the part at its place in the file.
TEST_F(RecordFileTest, APartFurtherInComesAfterTheLength) {
  Answer(Hex("04 84"), 0x9000);
  Answer(Sequence(41, 5), 0x9000);
  Bytes part(41, 0xEE);
  uint32_t length = 0;
  // The offset is 68 + 952 = 1020, at 1022 = 0x03FE in the file. The stored length 04 84 is 1156,
  // exactly the room given, and is still accepted.
  ASSERT_EQ(ZQ_ReadRecordPart(handle_, 1156, 68 + 7 * 136, part.data(), 41, &length), 0);
  EXPECT_EQ(length, 1156u);
  EXPECT_EQ(part, Sequence(41, 5));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("00 B0 00 00 02"), Hex("00 B0 03 FE 29")}));
}

// A part past the stored length is not read, and the caller learns the length.
TEST_F(RecordFileTest, APartPastTheStoredLengthIsNotRead) {
  struct Case {
    uint32_t stored;
    uint32_t offset;
  };
  // The part ends at 245 or at 109, so 244 and 108 are one byte too short, and with 204 the part
  // starts right at the end. Offset 204 needs the length read separately, while offset 68 fits one
  // command.
  for (const Case c : {Case{204, 204}, Case{244, 204}, Case{100, 68}, Case{108, 68}}) {
    Token() = ScriptedToken();
    Token().respond = [&](const Bytes &apdu) {
      // Answers with as many bytes as the command asks for, 2 or 111, so that only the stored
      // length can be the reason for the refusal.
      Bytes answer(apdu[4], 0);
      answer[0] = static_cast<uint8_t>(c.stored >> 8);
      answer[1] = static_cast<uint8_t>(c.stored);
      return ScriptedResponse{answer, 0x9000};
    };
    Bytes part(41, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(ZQ_ReadRecordPart(handle_, 1156, c.offset, part.data(), 41, &length),
              kRecordPartOutside)
        << c.stored;
    EXPECT_EQ(length, c.stored);
    // The fill bytes must survive even where the single command also brought bytes from the part's
    // place.
    EXPECT_EQ(part, Bytes(41, 0xEE));
    EXPECT_EQ(Sent().size(), 1u);
  }
}

TEST_F(RecordFileTest, PartReadFailuresLeaveThePartAlone) {
  Bytes part(41, 0xEE);
  uint32_t length = 0;
  // Nothing sent for a part that no record or piece can hold.
  EXPECT_EQ(ZQ_ReadRecordPart(handle_, 1156, 0, part.data(), 0, &length), -1);
  EXPECT_EQ(ZQ_ReadRecordPart(handle_, 1156, 0, part.data(), 129, &length), -1);
  // This part would end at 0xFFFE - 40 + 41 = 0xFFFF, the value that cannot be a record length.
  EXPECT_EQ(ZQ_ReadRecordPart(handle_, 1156, 0xFFFE - 40, part.data(), 41, &length), -1);
  EXPECT_EQ(ZQ_ReadRecordPart(handle_, 1156, 0, nullptr, 41, &length), -1);
  EXPECT_TRUE(Sent().empty());

  const std::vector<std::vector<ScriptedResponse>> scripts = {
      {{Hex("FF FF"), 0x9000}},                             // never written
      {{Hex("04 85"), 0x9000}},                             // longer than the room given
      {{{}, 0x6A82}},                                       // the length refused
      {{Hex("04"), 0x9000}},                                // a length of one byte
      {{Hex("04 84"), 0x9000}, {Sequence(40, 0), 0x9000}},  // a part one byte short
      {{Hex("04 84"), 0x9000}, {Sequence(41, 0), 0x6B00}},  // the part refused
  };
  for (const auto &script : scripts) {
    Token() = ScriptedToken();
    for (const ScriptedResponse &r : script) Answer(r.data, r.status);
    // At offset 500 the part lies beyond the first piece, so the length and the part take one
    // answer each.
    EXPECT_EQ(ZQ_ReadRecordPart(handle_, 1156, 500, part.data(), 41, &length), -1);
    EXPECT_EQ(part, Bytes(41, 0xEE));
  }
  Token() = ScriptedToken();
  // These 102 bytes hold the length and the first 32 bytes of the part, and even those must not
  // reach the caller.
  Answer(Join({Hex("04 84"), Sequence(100, 0)}), 0x9000);  // 111 bytes asked for
  EXPECT_EQ(ZQ_ReadRecordPart(handle_, 1156, 68, part.data(), 41, &length), -1);
  EXPECT_EQ(part, Bytes(41, 0xEE));
}

// The piece walks under the data files: ranges past the 16-bit offsets move nothing, and a failing
// piece ends the walk with the count of the bytes moved before it.
TEST_F(RecordFileTest, PieceWalksCountWhatMovedAndKeepToSixteenBitOffsets) {
  const Bytes data = Sequence(300, 3);
  uint32_t count = 77;
  EXPECT_EQ(ZQ_UpdateBinaryPieces(handle_, 0xFFFF, data.data(), 2, &count), -1);
  // In 32 bits 1 + 0xFFFFFFFF wraps to 0, so a range check made on that sum would let this length
  // through.
  EXPECT_EQ(ZQ_UpdateBinaryPieces(handle_, 1, data.data(), 0xFFFFFFFF, &count), -1);
  EXPECT_EQ(ZQ_ReadBinaryPieces(handle_, 0xFF81, Bytes(128).data(), 128, &count), -1);
  EXPECT_EQ(ZQ_UpdateBinaryPieces(handle_, 0, nullptr, 1, &count), -1);
  // The refused calls also set the count, which started at 77, to 0.
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Sent().empty());

  // The highest range that fits: 0xFF80 + 128 = 0x10000, so the last byte lands on offset 0xFFFF.
  ASSERT_EQ(ZQ_UpdateBinaryPieces(handle_, 0xFF80, data.data(), 128, &count), 0);
  EXPECT_EQ(Sent(), std::vector<Bytes>{Join({Hex("00 D6 FF 80 80"), Sequence(128, 3)})});
  EXPECT_EQ(count, 128u);

  Token() = ScriptedToken();
  Answer({}, 0x9000);
  Answer({}, 0x6581);
  EXPECT_EQ(ZQ_UpdateBinaryPieces(handle_, 5, data.data(), 300, &count), -1);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(Sent().size(), 2u);

  Token() = ScriptedToken();
  Answer(Sequence(128, 0), 0x9000);
  Answer(Sequence(100, 0), 0x9000);  // 128 bytes asked for
  Bytes out(300);
  // The 100 bytes of the short second piece are not counted.
  EXPECT_EQ(ZQ_ReadBinaryPieces(handle_, 0, out.data(), 300, &count), -1);
  EXPECT_EQ(count, 128u);
}

}  // namespace
