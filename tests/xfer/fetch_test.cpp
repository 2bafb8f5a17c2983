// The fetch with the recording platform fakes: every command line byte for byte, the order of the
// attempts, prompts and environment set-ups, the result codes, the fetch area and inline content.
#include "fcadmin.h"
#include "tests/support/fake_platform.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fcadmin_test;

namespace {

const std::string kLetters = "g=geps_2env r=ork_infra_system p=ork_infra_scanf v=ork_verify_password";
const std::string kTarget = " admin@[fe80::1]:/fw/image.bin /tmp/out";
const std::string kScp = "/usr/bin/scp -q -v -oConnectTimeout=60 ", kSftp = "/usr/bin/sftp -q -v -oConnectTimeout=60 ";
const std::string kKbd = "-oPreferredAuthentications=keyboard-interactive -oChallengeResponseAuthentication=yes ";
const std::string kNoCheck = "-oStrictHostKeyChecking=no";

// A fetch of /fw/image.bin into /tmp/out through the platform's runner, whose runs give results in turn
// (then 1), in a child with a terminal for the prompt.
TEST(Fetch, CommandLinesAttemptsAndResults) {
    const struct {
        const char *protocol, *user, *password, *host;
        uint32_t addr_type;
        std::vector<long> runs, verdicts;
        int32_t result;
        std::string calls;
        Lines commands;
    } rows[] = {
        {"scp", "admin", "s3cret", "fe80::1", 0, {1, 1, 1}, {}, -9, "grrgr",
         {kScp + "-oPreferredAuthentications=publickey -oPort=830 " + kNoCheck + kTarget,
          kScp + kKbd + "-oPort=830 " + kNoCheck + kTarget,
          kScp + "-oPort=830 -oPreferredAuthentications=password -oSSHPassword=s3cret " + kNoCheck + kTarget}},
        {"sftp", "admin", "s3cret", "fe80::1", 0, {1, 1, 1}, {}, -9, "grrgr",
         {kSftp + "-oPort=830 -oPreferredAuthentications=publickey " + kNoCheck + kTarget,
          kSftp + "-oPort=830 " + kKbd + kNoCheck + kTarget,
          kSftp + "-oPort=830 -oPreferredAuthentications=password -oSSHPassword=s3cret " + kNoCheck + kTarget}},
        {"ftp", "j.doe", "p w", "192.0.2.7", 0, {0}, {}, 0, "gr",
         {"/bin/wget -q -T 60 -t 1 -O /tmp/out ftp://j%2edoe:p%20w@192.0.2.7//fw/image.bin"}},
        {"f", "u", "", "2001:db8::5", ADDR_TYPE_IPV6, {7}, {}, -9, "gr",
         {"/bin/wget -q -T 60 -t 1 -O /tmp/out ftp://u:@[2001:db8::5]//fw/image.bin"}},
        // The usb copy goes to the fixed temporary file; an empty protocol is usb, tested first.
        {"usb", "", "", "", 0, {0}, {}, 0, "gr", {"/bin/cp /fw/image.bin " FCADMIN_USB_TMP_FILE}},
        {"", "", "", "", 0, {0}, {}, 0, "gr", {"/bin/cp *"}},
        {"gopher", "u", "p", "h", 0, {}, {}, -9, "gr", {""}},
        // A successful attempt ends the fetch; "sf" and "s" are sftp, tested before scp.
        {"sftp", "u", "p", "h", 0, {0}, {}, 0, "gr", {kSftp + "*"}},
        {"scp", "u", "p", "h", 0, {1, 0}, {}, 0, "grr", {kScp + "*", kScp + "*"}},
        {"s", "u", "p", "h", 0, {0}, {}, 0, "gr", {kSftp + "*"}},
        // The prompt comes only after both key-based attempts, and only without a password; anonymous
        // users are never asked.
        {"scp", "admin", "", "fe80::1", 0, {1, 1, 0}, {1}, 0, "grrpvgr",
         {"*", "*", kScp + "-oPort=830 -oPreferredAuthentications=password -oSSHPassword=one " + kNoCheck + kTarget}},
        {"sf", "admin", "", "h", 0, {1, 1, 0}, {0, 0, 0}, -5, "grrpvpvpv", {"*", "*"}},
        {"scp", "anon", "", "h", 0, {1, 1, 1}, {}, -9, "grrgr", {"*", "*", kScp + "-oPort=830 *"}},
    };
    in_child([&] {
        terminal_on_stdin();
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.protocol) + " " + row.calls);
            reset_platform();
            set_default("ork_infra_system", 1);
            script("ork_infra_system", row.runs);
            script("ork_verify_password", row.verdicts);
            script_answers({"one", "two", "three"});
            TransferRequest r = transfer_request(row.protocol, row.user, row.password, row.host, "/fw/image.bin", 830,
                                                 row.addr_type);
            EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/out", 1), row.result);
            EXPECT_EQ(call_letters(kLetters), row.calls);
            expect_lines(args_of("ork_infra_system", 0), row.commands);
            for (const auto &call : calls())  // the mode word and the redirection list of every run
                EXPECT_TRUE(call.name != "ork_infra_system" || call.text().ends_with(" 16 /dev/null /dev/null (null) (null) (null)"));
        }
    });
    // The credentials are encoded in the caller's request for ftp only; a typed password stays there.
    TransferRequest ftp = transfer_request("ftp", "j.doe", "p w", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&ftp, "/tmp/out", 1), 0);
    EXPECT_EQ(std::string(ftp.user_name) + " " + ftp.password, "j%2edoe p%20w");
    // An unknown protocol through the library's own runner: the empty command names no program.
    TransferRequest gopher = transfer_request("gopher", "u", "p", "h", "f");
    unlink(kConsoleFile);
    reset_platform();
    EXPECT_EQ(copyRemoteFileToLocalSystem(&gopher, "/tmp/out", 0), -9);
    EXPECT_EQ(call_letters(kLetters).substr(0, 1) + read_file(kConsoleFile), "gexecvp failed errno: 2 errstr:No such file or directory\n");
}

TEST(Fetch, BadInputAndFieldsFilledToTheBrim) {
    reset_platform();
    TransferRequest ftp = transfer_request("ftp", std::string(129, '#').c_str(), "", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&ftp, "/tmp/f", 1), -12);  // the user name cannot be encoded
    EXPECT_EQ(copyRemoteFileToLocalSystem(nullptr, "/tmp/f", 1), -8);
    for (const char *protocol : {"ftp", "sftp", "scp"}) {
        TransferRequest r = transfer_request(protocol, "u", "p", "h", "f");
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, nullptr, 1), -8) << protocol;
    }
    EXPECT_EQ(call_letters(kLetters), "");

    // Fields without a terminator are read no further than their arrays; the command is cut at 2,047 bytes.
    TransferRequest full{};
    memcpy(full.protocol, "scp", 3);
    memset(full.user_name, 'u', sizeof full.user_name);
    memset(full.password, 'p', sizeof full.password);
    memset(full.host, 'h', sizeof full.host);
    memset(full.remote_path, 'r', sizeof full.remote_path);
    full.port = 22;
    set_default("ork_infra_system", 1);
    EXPECT_EQ(copyRemoteFileToLocalSystem(&full, ("/tmp/" + std::string(1000, 'l')).c_str(), 1), -9);
    const Lines lines = args_of("ork_infra_system", 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (kScp + "-oPreferredAuthentications=publickey -oPort=22 " + kNoCheck + " " +
                         std::string(384, 'u') + "@[" + std::string(768, 'h') + "]:" + std::string(256, 'r') +
                         " /tmp/" + std::string(1000, 'l')).substr(0, 2047));
    for (const auto &line : lines) EXPECT_EQ(line.size(), 2047u);
}

TEST(Fetch, InlineContentIsWrittenOverTheStartOfAnExistingFile) {
    write_file("/tmp/inline", "0123456789");
    TransferRequest r = transfer_request("scp", "u", "", "h", "f");
    for (const char *content : {"abc", ""}) {
        reset_platform();
        r.content = content;
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/inline", 1), 0);
        EXPECT_EQ(read_file("/tmp/inline"), "abc3456789");
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/inline-missing", 1), -9);
        EXPECT_FALSE(file_exists("/tmp/inline-missing"));
        EXPECT_EQ(call_letters(kLetters), "");
    }
}

TEST(Fetch, FetchAreaComesFirst) {
    in_child([] {
        ASSERT_EQ(unshare(CLONE_NEWNS) + mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        umask(022);
        EXPECT_EQ(admin_lib_create_directory() + admin_lib_create_directory(), 0);  // made, then found
        struct stat dir {}, dump {};
        EXPECT_EQ(stat(FCADMIN_FETCH_DIR, &dir) + stat(FCADMIN_DUMP_FILE, &dump), 0);
        EXPECT_EQ(dir.st_mode & (S_IFMT | 07777), S_IFDIR | 0755u);
        EXPECT_EQ(dump.st_mode & (S_IFMT | 07777), S_IFREG | 0644u);
        // A file where the directory belongs: -17, before any transfer or credential rewrite. A directory
        // that cannot be made: -18, also with inline content.
        rmdir(FCADMIN_FETCH_DIR);
        write_file(FCADMIN_FETCH_DIR, "not a directory");
        TransferRequest r = transfer_request("ftp", "u.v", "p", "h", "f");
        reset_platform();
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/f", 1), -17);
        EXPECT_STREQ(r.user_name, "u.v");
        ASSERT_EQ(mount("fetch-area", "/var/tmp", "tmpfs", MS_RDONLY, nullptr), 0);
        write_file("/tmp/inline", "old");
        r.content = "new";
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/inline", 1), -18);
        EXPECT_EQ(read_file("/tmp/inline") + call_letters(kLetters), "old");
    });
}

TEST(Fetch, ExtractFileName) {
    char name[16];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(admin_lib_extract_file_name("/a/b/c.txt", name), name);
    EXPECT_EQ(std::string(name, 8), "c.txtxxx");  // no terminator written
    char plain[16] = {}, empty[16] = {};
    EXPECT_STREQ(admin_lib_extract_file_name("c.txt", plain), "c.txt");
    EXPECT_STREQ(admin_lib_extract_file_name("/a/b/", empty), "");
    EXPECT_EQ(admin_lib_extract_file_name(nullptr, empty), empty);
}

}  // namespace
