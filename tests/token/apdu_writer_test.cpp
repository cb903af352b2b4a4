/*
 * Checks the bytes that ApduWriter builds for a command and the calls it refuses. A writer is made
 * from a header, a form and the announced data length Lc; Data and then Le are called on it, and
 * complete() says whether the command is whole. Two tables run their cases on fresh writers: one
 * compares the finished bytes, the other expects a refused writer that holds nothing. Writers of
 * the extended form also share one area per thread, so how long each of them lives matters to the
 * tests.
 */
#include "token/apdu_writer.h"

#include <functional>

#include "scripted_token.h"

namespace {

const ApduHeader kHeader = {0x80, 0xCA, 0x01, 0x02};
const Bytes kAbc = Hex("0A 0B 0C");

Bytes Formed(const ApduWriter &w) {
  return Bytes(w.bytes(), w.bytes() + w.size());
}

// lc is what the constructor announces, and write has to supply exactly that many data bytes,
// because complete() is expected of each row.
struct FormCase {
  const char *name;
  ApduForm form;
  uint32_t lc;
  std::function<void(ApduWriter &)> write;
  Bytes expected;
};

TEST(ApduWriter, FormsEveryCase) {
  // The names give the ISO 7816 command case and form: 1 has neither data nor Le, 2 only Le, 3
  // only data, 4 both; S is short and E extended. Case 1 gives the same five bytes in either form.
  const FormCase kCases[] = {
      {"1", ApduForm::kShort, 0, [](ApduWriter &) {}, Hex("80 CA 01 02 00")},
      {"1 extended", ApduForm::kExtended, 0, [](ApduWriter &) {}, Hex("80 CA 01 02 00")},
      {"2S", ApduForm::kShort, 0, [](ApduWriter &w) { w.Le(8); }, Hex("80 CA 01 02 08")},
      {"2S 256", ApduForm::kShort, 0, [](ApduWriter &w) { w.Le(256); }, Hex("80 CA 01 02 00")},
      {"3S", ApduForm::kShort, 3, [](ApduWriter &w) { w.Data(kAbc.data(), 3); },
       Hex("80 CA 01 02 03 0A 0B 0C")},
      {"3S reversed in pieces", ApduForm::kShort, 4,
       [](ApduWriter &w) {
         // Reversal stays within one piece: 0A 0B 0C goes out as 0C 0B 0A, and the next piece is
         // appended behind it as it stands.
         w.Data(kAbc.data(), 3, DataOrder::kReversed);
         w.Data(kAbc.data(), 1);
       },
       Hex("80 CA 01 02 04 0C 0B 0A 0A")},
      {"3S empty piece", ApduForm::kShort, 3,
       [](ApduWriter &w) {
         // A null pointer is accepted only together with length 0; the refusal table has the same
         // pointer with length 3.
         w.Data(nullptr, 0);
         w.Data(kAbc.data(), 3);
       },
       Hex("80 CA 01 02 03 0A 0B 0C")},
      {"4S", ApduForm::kShort, 3,
       [](ApduWriter &w) {
         w.Data(kAbc.data(), 3);
         w.Le(0x40);
       },
       Hex("80 CA 01 02 03 0A 0B 0C 40")},
      {"2E", ApduForm::kExtended, 0, [](ApduWriter &w) { w.Le(0x123); },
       Hex("80 CA 01 02 00 01 23")},
      {"2E 65536", ApduForm::kExtended, 0, [](ApduWriter &w) { w.Le(65536); },
       Hex("80 CA 01 02 00 00 00")},
      {"3E", ApduForm::kExtended, 3, [](ApduWriter &w) { w.Data(kAbc.data(), 3); },
       Hex("80 CA 01 02 00 00 03 0A 0B 0C")},
      {"4E", ApduForm::kExtended, 3,
       [](ApduWriter &w) {
         w.Data(kAbc.data(), 3);
         // After extended data Le is just two bytes, 01 63. Without data, as in the 2E rows, a 00
         // goes in front of them to mark the extended form.
         w.Le(0x163);
       },
       Hex("80 CA 01 02 00 00 03 0A 0B 0C 01 63")},
      {"4E Le 0", ApduForm::kExtended, 3,
       [](ApduWriter &w) {
         w.Data(kAbc.data(), 3);
         // Le 0 is written as 00 00, the same code that 65536 gets in the 2E row, so it asks for
         // the largest answer and not for none.
         w.Le(0);
       },
       Hex("80 CA 01 02 00 00 03 0A 0B 0C 00 00")},
  };
  for (const FormCase &c : kCases) {
    // The writer ends with each pass, which frees the thread's extended area for the next row.
    ApduWriter w(kHeader, c.form, c.lc);
    c.write(w);
    EXPECT_TRUE(w.complete()) << c.name;
    EXPECT_EQ(Formed(w), c.expected) << c.name;
  }
}

TEST(ApduWriter, TakesTheLargestCommandOfEachForm) {
  const Bytes data(0xFFFF, 0x5A);
  ApduWriter shortest(kHeader, ApduForm::kShort, 255);
  shortest.Data(data.data(), 255);
  shortest.Le(256);
  ASSERT_TRUE(shortest.complete());
  // 4 header bytes + 1 Lc + 255 data + 1 Le = 261.
  EXPECT_EQ(shortest.size(), 261u);
  EXPECT_EQ(shortest.bytes()[4], 0xFF);
  // 256 does not fit a byte and is coded as 00.
  EXPECT_EQ(shortest.bytes()[260], 0x00);

  // The token library takes at most 65535 bytes: a 4E command carries 65526 data bytes.
  ApduWriter longest(kHeader, ApduForm::kExtended, 0xFFFF - 9);
  // The 9 bytes taken off are 4 of header, 3 of extended Lc and 2 of Le.
  longest.Data(data.data(), 0xFFFF - 9);
  longest.Le(65536);
  ASSERT_TRUE(longest.complete());
  EXPECT_EQ(longest.size(), 0xFFFFu);
  // The marker 00 comes first, then 65526 = 0xFFF6 with the high byte in front.
  EXPECT_EQ(Bytes(longest.bytes() + 4, longest.bytes() + 7), Hex("00 FF F6"));
}

struct RefusalCase {
  const char *name;
  ApduForm form;
  uint32_t lc;
  std::function<void(ApduWriter &)> write;
};

TEST(ApduWriter, RefusesWhatItsFormCannotCarry) {
  // As long as the largest Lc in the table, so that row too points at readable memory.
  const Bytes data(0x10000, 0x5A);
  const RefusalCase kCases[] = {
      {"short Lc 256", ApduForm::kShort, 256, [&](ApduWriter &w) { w.Data(data.data(), 256); }},
      {"short Le 257", ApduForm::kShort, 0, [](ApduWriter &w) { w.Le(257); }},
      {"short 4S Le 257", ApduForm::kShort, 1,
       [&](ApduWriter &w) {
         w.Data(data.data(), 1);
         w.Le(257);
       }},
      {"extended Lc 65536", ApduForm::kExtended, 0x10000,
       [&](ApduWriter &w) { w.Data(data.data(), 0x10000); }},
      {"extended Le 65537", ApduForm::kExtended, 0, [](ApduWriter &w) { w.Le(65537); }},
      {"extended longer than the library takes", ApduForm::kExtended, 0xFFFF - 6,
       [&](ApduWriter &w) { w.Data(data.data(), 0xFFFF - 6); }},
      {"extended Le beyond the library's length", ApduForm::kExtended, 0xFFFF - 8,
       [&](ApduWriter &w) {
         // 65527 data bytes and the 7 before them make 65534, which still fits; the two bytes of
         // Le would make 65536, one past the limit.
         w.Data(data.data(), 0xFFFF - 8);
         w.Le(1);
       }},
      {"data beyond Lc", ApduForm::kShort, 2, [&](ApduWriter &w) { w.Data(data.data(), 3); }},
      {"data in pieces beyond Lc", ApduForm::kShort, 4,
       [&](ApduWriter &w) {
         // The limit applies to the running total: 3 of 4 bytes fit, 3 + 2 = 5 do not.
         w.Data(data.data(), 3);
         w.Data(data.data(), 2);
       }},
      {"data without Lc", ApduForm::kShort, 0, [&](ApduWriter &w) { w.Data(data.data(), 1); }},
      {"data without Lc, extended", ApduForm::kExtended, 0,
       [&](ApduWriter &w) { w.Data(data.data(), 1); }},
      {"missing data", ApduForm::kShort, 3, [](ApduWriter &w) { w.Data(nullptr, 3); }},
      {"Le before all data", ApduForm::kShort, 3,
       [&](ApduWriter &w) {
         w.Data(data.data(), 2);
         w.Le(8);
         // This byte would bring the data up to Lc, but the command must stay refused once Le has
         // come too early.
         w.Data(data.data(), 1);
       }},
      {"data after Le", ApduForm::kShort, 0,
       [&](ApduWriter &w) {
         w.Le(8);
         w.Data(data.data(), 1);
       }},
      {"a second Le", ApduForm::kShort, 0,
       [](ApduWriter &w) {
         w.Le(8);
         w.Le(8);
       }},
      {"a second Le, extended", ApduForm::kExtended, 1,
       [&](ApduWriter &w) {
         w.Data(data.data(), 1);
         w.Le(8);
         w.Le(8);
       }},
  };
  for (const RefusalCase &c : kCases) {
    ApduWriter w(kHeader, c.form, c.lc);
    c.write(w);
    // The state is read after the last call, so a refusal has to outlast whatever calls follow it.
    EXPECT_FALSE(w.ok()) << c.name;
    EXPECT_FALSE(w.complete()) << c.name;
    // A refused command keeps none of its bytes.
    EXPECT_EQ(w.size(), 0u) << c.name;
  }
}

// ok() means that nothing has been refused so far, complete() that all announced data is there.
// With 2 of 3 bytes written only the first holds, so ok() alone does not show that a command can
// be sent.
TEST(ApduWriter, ACommandShortOfItsDataIsIncomplete) {
  ApduWriter w(kHeader, ApduForm::kShort, 3);
  w.Data(kAbc.data(), 2);
  EXPECT_TRUE(w.ok());
  EXPECT_FALSE(w.complete());
}

// Extended commands share one area of the thread: a second writer alive at once is refused, and
// the area is free again once the first is gone.
TEST(ApduWriter, OneExtendedWriterAtATimePerThread) {
  {
    ApduWriter first(kHeader, ApduForm::kExtended, 3);
    ApduWriter second(kHeader, ApduForm::kExtended, 0);
    EXPECT_FALSE(second.ok());
    // The short form does not need the shared area, so it works while an extended writer is alive.
    ApduWriter shorter(kHeader, ApduForm::kShort, 0);
    EXPECT_TRUE(shorter.ok());
    // The refused second writer must not have disturbed the bytes of the first.
    first.Data(kAbc.data(), 3);
    EXPECT_EQ(Formed(first), Hex("80 CA 01 02 00 00 03 0A 0B 0C"));
  }
  ApduWriter again(kHeader, ApduForm::kExtended, 0);
  EXPECT_TRUE(again.complete());
  bool other_thread_ok = false;
  // The writer named again still holds this thread's area, so success here shows that the other
  // thread has its own. join() returns before the flag is read, so a plain bool is enough.
  std::thread([&] { other_thread_ok = ApduWriter(kHeader, ApduForm::kExtended, 0).ok(); }).join();
  EXPECT_TRUE(other_thread_ok);
}

}  // namespace
