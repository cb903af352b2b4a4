// The chip's file system at command level: SELECT, READ BINARY, UPDATE BINARY, CREATE FILE,
// DELETE FILE and BF CE.
#include "simtoken_test_support.h"

namespace {

// CREATE FILE commands as the library lays out its tree.
const char kCreateApp[] = "80E000010DAD01E8000000000000010000 0F";
// Bytes 0400 after the file identifier declare 1024 bytes, so offset 0400 is the first one past
// the end of this EF01.
const char kCreateAppEf01[] = "80E000030DEF010400000000000000000000";
// P2 0B makes the key file, here 0014. Like the other creation commands it names no parent: the
// file lands in whichever DF is current when the command is sent, so the order of the steps
// decides the tree.
const char kCreateKeyFile[] = "80E0000B0800140100012000 0F";
const char kCreateContainer[] = "80E000010DDF111C0000000000000100000F";

// Each test starts from its own token T, already externally authenticated, since CREATE FILE,
// DELETE FILE and BF CE answer 6982 without that. Tests that need other creation options open a
// second token beside it.
class ChipFiles : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    h_ = create_open("T");
    // A fatal failure here keeps the test body from running, so no test goes on with an
    // unauthenticated handle.
    ASSERT_EQ(ext_auth(h_), 0x9000);
  }
  void *h_ = nullptr;
};

// A token out of the factory holds its MF and nothing else: no file that the library lays out.
TEST_F(ChipFiles, ANewTokenHoldsOnlyItsMf) {
  // P1 02 looks for an EF and P1 01 for a DF under the current DF, so both kinds are probed.
  run_steps(h_, {
                    {"00A4000000", 0x9000, ""},
                    {"00A4000002 3F00", 0x9000, ""},
                    {"00A4020002EF01", 0x6A82, ""},
                    {"00A4020002 0014", 0x6A82, ""},
                    {"00A4010002AD01", 0x6A82, ""},
                    {"00A4010002DFEA", 0x6A82, ""},
                });
  std::string out;
  ASSERT_EQ(run_tool("show T", &out), 0);
  // Comparing from the word "files" to the end of the output makes one additional file line fail
  // the test.
  EXPECT_EQ(out.substr(out.find("files")), "files (device key held by the MF):\n  3F00 MF\n");
}

TEST_F(ChipFiles, SelectFindsFilesUnderTheCurrentDfOnly) {
  // P1 must match the kind of file: EF01 exists in AD01, yet P1 01 does not find it. The reads
  // then tell three states apart: FFFF from a current EF01, 6981 while key file 0014 is current,
  // and 6986 once selecting the MF has left no EF current.
  run_steps(h_, {
                    {kCreateApp, 0x9000, ""},
                    {kCreateAppEf01, 0x9000, ""},
                    {kCreateKeyFile, 0x9000, ""},
                    {"00A4000000", 0x9000, ""},
                    {"00A4010002AD01", 0x9000, ""},
                    {"00A4020002EF01", 0x9000, ""},
                    // A failed SELECT changes nothing: EF01 stays current.
                    {"00A4010002AD02", 0x6A82, ""},
                    {"00B0000002", 0x9000, "FFFF"},
                    {"00A4020002AD01", 0x6A82, ""},
                    {"00A4010002EF01", 0x6A82, ""},
                    {"00B0000002", 0x9000, "FFFF"},
                    {"00A4020002 0014", 0x9000, ""},
                    {"00B0000002", 0x6981, ""},
                    {"00A4000000", 0x9000, ""},
                    {"00B0000002", 0x6986, ""},
                    {"00A4020002EF01", 0x6A82, ""},
                    {"00A4000002 3F00", 0x9000, ""},
                    {"00A40400023F00", 0x6A86, ""},
                    {"00A4010C02AD01", 0x6A86, ""},
                    {"00A4010001AD", 0x6700, ""},
                });
}

TEST_F(ChipFiles, SelectOfADfWhileAnEfIsCurrentSearchesItsDf) {
  // AD01 is current after its creation, so DF11 goes into it. The first SELECT of DF11 succeeds
  // from its sibling EF01; the second fails because DF11 is now the current DF and does not
  // contain itself.
  run_steps(h_, {
                    {kCreateApp, 0x9000, ""},
                    {kCreateContainer, 0x9000, ""},
                    {"00A4000000", 0x9000, ""},
                    {"00A4010002AD01", 0x9000, ""},
                    {kCreateAppEf01, 0x9000, ""},
                    {"00A4020002EF01", 0x9000, ""},
                    {"00A4010002DF11", 0x9000, ""},
                    {"00A4010002DF11", 0x6A82, ""},
                });
}

TEST_F(ChipFiles, ReadAndUpdateAreBoundedByTheDeclaredSize) {
  // File 0021 declares 0020, 32 bytes. A read of 4 at offset 30 returns the 2 bytes left with
  // 6282, while a write of 4 there would end at 34 and is refused whole, as the FFFF read
  // afterwards proves. An offset beyond the end, such as 33, gives 6B00 instead.
  run_steps(h_, {
                    {"80E000030D00210020000000000000000000", 0x9000, ""},
                    {"00B0000020", 0x9000, std::string(64, 'F').c_str()},
                    {"00D600000411223344", 0x9000, ""},
                    {"00B0000004", 0x9000, "11223344"},
                    {"00B0001E04", 0x6282, "FFFF"},
                    {"00B0002101", 0x6B00, ""},
                    {"00D6001E0401020304", 0x6A84, ""},
                    {"00B0001E02", 0x9000, "FFFF"},
                    {"00D601000101", 0x6B00, ""},
                    {"00D6000000", 0x6700, ""},
                    {"00B000000102", 0x6700, ""},
                });
}

// The file has 8010 hex bytes, so offset 8000 lies inside it. The last read shows that offset 0
// kept its FFFF: dropping the top bit of P1 would have put ABCD there.
TEST_F(ChipFiles, OffsetsArePlainSixteenBitValues) {
  // P1 with its top bit set is part of the offset, not a short file identifier.
  run_steps(h_, {
                    {"80E000030D00228010000000000000000000", 0x9000, ""},
                    {"00D6800002ABCD", 0x9000, ""},
                    {"00B0800002", 0x9000, "ABCD"},
                    {"00B0000002", 0x9000, "FFFF"},
                });
}

// The MF's EF01 is declared with 0200, 512 bytes, but accepts 1158. The reads pin the exact end: 6
// bytes from 0480 (1152) fit, while 6 from 0481 (1153) yield 5 and 6282.
TEST_F(ChipFiles, TheMfEf01TakesTheWholeDeviceDirectory) {
  // The filler 11 differs from the FF of an unwritten file, so the later reads prove that the data
  // arrived.
  Bytes record(1158, 0x11);
  run_steps(h_, {{"80E000030DEF010200000000000000000000", 0x9000, ""}});
  // 1158 is 9 times 128 plus 6, so ten writes are sent, the last one with 6 bytes at offset 1152.
  for (size_t off = 0; off < record.size(); off += 128) {
    size_t n = std::min<size_t>(128, record.size() - off);
    // The whole command is filled with the data byte; the next five assignments overwrite only the
    // header and leave n data bytes behind it.
    Bytes cmd(5 + n, 0x11);
    cmd[0] = 0x00;
    cmd[1] = 0xD6;
    // The offset is split over P1 and P2, high byte first: 1152 is 0480, giving 04 and 80.
    cmd[2] = static_cast<uint8_t>(off >> 8);
    cmd[3] = static_cast<uint8_t>(off);
    cmd[4] = static_cast<uint8_t>(n);
    ASSERT_EQ(send_apdu(h_, cmd).sw, 0x9000) << off;
  }
  run_steps(h_, {
                    {"00B0048006", 0x9000, "111111111111"},
                    {"00A4000000", 0x9000, ""},
                    {"00A4020002EF01", 0x9000, ""},
                    {"00B0048106", 0x6282, "1111111111"},
                    // An EF01 elsewhere keeps its size.
                    {kCreateApp, 0x9000, ""},
                    {kCreateAppEf01, 0x9000, ""},
                    {"00D6040001AA", 0x6A84, ""},
                });
}

TEST_F(ChipFiles, CreateFileLeavesTheNewFileSelected) {
  // The UPDATE with no SELECT before it works only if 0030 became current on creation. The
  // repeated identifier gives 6A89, and the later read of 55 shows that the refused creations left
  // the file's content alone. Going back to the MF at the end proves where the files went: EF01 is
  // missing there but found in AD01.
  run_steps(h_, {
                    {"80E000030D00300010000000000000000000", 0x9000, ""},
                    {"00D600000155", 0x9000, ""},
                    {"80E000030D00300010000000000000000000", 0x6A89, ""},
                    {"80E000030C003000100000000000000000", 0x6700, ""},
                    {"80E000050D00310010000000000000000000", 0x6A86, ""},
                    {"80E001030D00310010000000000000000000", 0x6A86, ""},
                    // A new DF becomes the current DF: the next files go into it.
                    {kCreateApp, 0x9000, ""},
                    {kCreateAppEf01, 0x9000, ""},
                    {kCreateKeyFile, 0x9000, ""},
                    {"80E000100E001A000000000000000000000000", 0x9000, ""},
                    {"80E000110A001B00010000010000 00", 0x9000, ""},
                    {"80E000180E000A010000000000000000000000", 0x9000, ""},
                    {"80E000190A000B01010000010000 00", 0x9000, ""},
                    {"00A4000000", 0x9000, ""},
                    {"00A4020002EF01", 0x6A82, ""},
                    {"00A4020002 0030", 0x9000, ""},
                    {"00B0000001", 0x9000, "55"},
                    {"00A4010002AD01", 0x9000, ""},
                    {"00A4020002EF01", 0x9000, ""},
                    {"00A4020002000B", 0x9000, ""},
                });
}

TEST_F(ChipFiles, CreatingTheMfAgainReplacesTheTree) {
  // P2 00 creates the MF, and only as 3F00. It is accepted while AD01 is current. The second
  // kCreateApp would meet a duplicate had the old tree survived, and its success shows that the
  // external authentication outlasts the replacement.
  run_steps(h_, {
                    {kCreateApp, 0x9000, ""},
                    {"80E000000B3F00100000000008000000", 0x9000, ""},
                    {"00A4010002AD01", 0x6A82, ""},
                    {"80E000000B3F01100000000008000000", 0x6A80, ""},
                    {kCreateApp, 0x9000, ""},
                });
}

// Of 2000 bytes, a file of 0800 (2048) does not fit but one of 0400 (1024) does. Using identifier
// 0021 both times also shows that the refused command left no file behind.
TEST_F(ChipFiles, CreateFileRespectsTheFreeSpace) {
  void *small = create_open("S", "--total-space 2000");
  ASSERT_EQ(ext_auth(small), 0x9000);
  run_steps(small, {
                       {"80E000030D00210800000000000000000000", 0x6A84, ""},
                       {"80E000030D00210400000000000000000000", 0x9000, ""},
                   });
}

// The authentication of token T does not carry over to F. File 0030 does not exist, yet DELETE
// FILE answers 6982 and not 6A82, so the access check comes before the lookup.
TEST_F(ChipFiles, PrivilegedCommandsNeedTheExternalAuthentication) {
  void *fresh = create_open("F");
  run_steps(fresh, {
                       {"80E000030D00300010000000000000000000", 0x6982, ""},
                       {"80E40000020030", 0x6982, ""},
                       {"BFCE000000", 0x6982, ""},
                   });
}

TEST_F(ChipFiles, DeleteFileRemovesAChildAndKeepsTheCurrentFile) {
  // EF02 is created last and is therefore current while its sibling 0021 is deleted; reading 77
  // without a new SELECT proves that it stayed so.
  run_steps(h_, {
                    {"80E000030D00210010000000000000000000", 0x9000, ""},
                    {"80E000030DEF02 0010000000000000000000", 0x9000, ""},
                    {"00D600000177", 0x9000, ""},
                    {"80E40000020021", 0x9000, ""},
                    {"00B0000001", 0x9000, "77"},
                    {"80E40000020021", 0x6A82, ""},
                    {"00A4020002 0021", 0x6A82, ""},
                    {"80E4000001 00", 0x6700, ""},
                    {"80E40100020021", 0x6A86, ""},
                });
}

// The token is authenticated first, so 6D00 cannot stem from a missing right, and the final SELECT
// confirms that the file is still there.
TEST_F(ChipFiles, ATokenThatDeletesNothingAnswers6D00) {
  void *nodel = create_open("N", "--delete-file no");
  ASSERT_EQ(ext_auth(nodel), 0x9000);
  run_steps(nodel, {
                       {"80E000030D00210010000000000000000000", 0x9000, ""},
                       {"80E40000020021", 0x6D00, ""},
                       {"00A4020002 0021", 0x9000, ""},
                   });
}

TEST_F(ChipFiles, EraseRemovesEveryFileOfTheDfAndKeepsItSelected) {
  // EF01 is current when the erase runs, so the read afterwards gives 6986. Creating EF01 again
  // without a SELECT and then finding it by way of the MF shows that AD01 itself stayed current.
  run_steps(h_, {
                    {kCreateApp, 0x9000, ""},
                    {kCreateAppEf01, 0x9000, ""},
                    {kCreateContainer, 0x9000, ""},
                    {"00A4000000", 0x9000, ""},
                    {"00A4010002AD01", 0x9000, ""},
                    {"00A4020002EF01", 0x9000, ""},
                    {"BFCE000000", 0x9000, ""},
                    {"00B0000001", 0x6986, ""},
                    {"00A4020002EF01", 0x6A82, ""},
                    {"00A4010002DF11", 0x6A82, ""},
                    {kCreateAppEf01, 0x9000, ""},
                    {"00A4000000", 0x9000, ""},
                    {"00A4010002AD01", 0x9000, ""},
                    {"00A4020002EF01", 0x9000, ""},
                    {"BFCE0000", 0x9000, ""},
                    {"BFCE000001", 0x6700, ""},
                });
}

// The expected index is 0410 followed by 126 zero bytes, 128 in all, which matches the Le of 80. A
// DFEA is also found after BF CE has erased AD01, so erasing an application does not leave it
// without one.
TEST_F(ChipFiles, ApplicationDfsGetADfeaWithAnEmptyIndexOnThatKind) {
  void *t = create_open("D", "--dfea");
  ASSERT_EQ(ext_auth(t), 0x9000);
  std::string empty_index = "0410" + std::string(2 * 126, '0');
  run_steps(t, {
                   {kCreateApp, 0x9000, ""},
                   // The new application DF stays current.
                   {kCreateAppEf01, 0x9000, ""},
                   {"00A4010002DFEA", 0x9000, ""},
                   {"00A4020002EF02", 0x9000, ""},
                   {"00B0000080", 0x9000, empty_index.c_str()},
                   {"00A4000000", 0x9000, ""},
                   {"00A4010002AD01", 0x9000, ""},
                   {"BFCE000000", 0x9000, ""},
                   {"00A4010002DFEA", 0x9000, ""},
                   // Only DFs made in the MF get one.
                   {kCreateContainer, 0x9000, ""},
                   {"00A4010002DFEA", 0x6A82, ""},
               });
  // The fixture's token was created without the option, so the same command gives its AD01 no
  // DFEA.
  run_steps(h_, {{kCreateApp, 0x9000, ""}, {"00A4010002DFEA", 0x6A82, ""}});
}

}  // namespace
