// The fetch with the platform fakes: every command line byte for byte, the order of the attempts and of
// the environment set-up, the result codes, the fetch area and the inline content.
#include "fcadmin.h"
#include "tests/support/fake_platform.h"
#include "tests/support/helpers.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using namespace fcadmin_test;

namespace {

using Names = std::vector<std::string>;

// A fetch through the platform's runner, whose runs return results in turn (then the last one).
int32_t fetch(TransferRequest *r, const char *local, std::vector<int> results = {0}) {
    reset_platform();
    set_default_result("ork_infra_system", results.back());
    script_results("ork_infra_system", results);
    return copyRemoteFileToLocalSystem(r, local, 1);
}

// The platform calls so far, one letter each: g geps_2env, r ork_infra_system, p ork_infra_scanf,
// v ork_verify_password.
std::string calls() {
    const std::pair<std::string, char> letters[] = {
        {"geps_2env", 'g'}, {"ork_infra_system", 'r'}, {"ork_infra_scanf", 'p'}, {"ork_verify_password", 'v'}};
    std::string out;
    for (const auto &name : platform_call_names()) {
        out += '?';
        for (const auto &[full, letter] : letters)
            if (name == full) out.back() = letter;
    }
    return out;
}

// The command lines handed to ork_infra_system, checking the mode word and redirection list of each.
Names commands() {
    Names lines;
    for (const auto &call : platform_calls_of("ork_infra_system")) {
        EXPECT_EQ(Names(call.args.begin() + 1, call.args.end()),
                  (Names{"16", "/dev/null", "/dev/null", "(null)", "(null)", "(null)"}));
        lines.push_back(call.args[0]);
    }
    return lines;
}

TEST(Fetch, SecureShellAttemptsInOrderWithTheirExactCommandLines) {
    // All three attempts fail; the keyboard-interactive one gets no environment set-up.
    TransferRequest sftp = transfer_request("sftp", "admin", "s3cret", "fe80::1", "/fw/image.bin", 22);
    EXPECT_EQ(fetch(&sftp, "/tmp/out", {1}), -9);
    EXPECT_EQ(calls(), "grrgr");
    EXPECT_EQ(commands(),
              (Names{"/usr/bin/sftp -q -v -oConnectTimeout=60 -oPort=22 -oPreferredAuthentications=publickey "
                     "-oStrictHostKeyChecking=no admin@[fe80::1]:/fw/image.bin /tmp/out",
                     "/usr/bin/sftp -q -v -oConnectTimeout=60 -oPort=22 "
                     "-oPreferredAuthentications=keyboard-interactive -oChallengeResponseAuthentication=yes "
                     "-oStrictHostKeyChecking=no admin@[fe80::1]:/fw/image.bin /tmp/out",
                     "/usr/bin/sftp -q -v -oConnectTimeout=60 -oPort=22 -oPreferredAuthentications=password "
                     "-oSSHPassword=s3cret -oStrictHostKeyChecking=no admin@[fe80::1]:/fw/image.bin /tmp/out"}));
    TransferRequest scp = transfer_request("scp", "admin", "s3cret", "host.example", "cfg.txt", 830);
    EXPECT_EQ(fetch(&scp, "/tmp/cfg", {1}), -9);
    EXPECT_EQ(calls(), "grrgr");
    EXPECT_EQ(commands(),
              (Names{"/usr/bin/scp -q -v -oConnectTimeout=60 -oPreferredAuthentications=publickey -oPort=830 "
                     "-oStrictHostKeyChecking=no admin@[host.example]:cfg.txt /tmp/cfg",
                     "/usr/bin/scp -q -v -oConnectTimeout=60 -oPreferredAuthentications=keyboard-interactive "
                     "-oChallengeResponseAuthentication=yes -oPort=830 -oStrictHostKeyChecking=no "
                     "admin@[host.example]:cfg.txt /tmp/cfg",
                     "/usr/bin/scp -q -v -oConnectTimeout=60 -oPort=830 -oPreferredAuthentications=password "
                     "-oSSHPassword=s3cret -oStrictHostKeyChecking=no admin@[host.example]:cfg.txt /tmp/cfg"}));

    // A successful attempt ends the fetch; the credentials stay as given. "sf" and "s" are sftp
    // (tested before scp).
    const struct {
        const char *protocol;
        std::vector<int> results;
        const char *calls;
    } ends[] = {{"sftp", {0}, "gr"}, {"scp", {1, 0}, "grr"}, {"scp", {1, 1, 0}, "grrgr"}, {"sf", {0}, "gr"},
                {"s", {0}, "gr"}};
    for (const auto &e : ends) {
        TransferRequest r = transfer_request(e.protocol, "j.doe", "p w", "h", "f");
        EXPECT_EQ(fetch(&r, "/tmp/f", e.results), 0) << e.protocol;
        EXPECT_EQ(calls(), e.calls) << e.protocol;
        EXPECT_EQ(commands()[0].rfind(e.protocol[1] == 'c' ? "/usr/bin/scp " : "/usr/bin/sftp ", 0), 0u);
        EXPECT_STREQ(r.user_name, "j.doe");
        EXPECT_STREQ(r.password, "p w");
    }
}

TEST(Fetch, AsksForThePasswordOnlyAfterBothKeyBasedAttemptsFail) {
    EXPECT_IN_CHILD({
        int pty[2];
        ASSERT_EQ(openpty(&pty[0], &pty[1], nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(dup2(pty[1], 0), 0);
        TransferRequest r = transfer_request("scp", "admin", "", "h", "f");
        reset_platform();
        script_results("ork_infra_system", {1, 1, 0});
        script_answers({"typed pw"});
        script_results("ork_verify_password", {1});
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/f", 1), 0);
        EXPECT_EQ(calls(), "grrpvgr");
        EXPECT_EQ(commands()[2], "/usr/bin/scp -q -v -oConnectTimeout=60 -oPort=22 -oPreferredAuthentications=password "
                                 "-oSSHPassword=typed pw -oStrictHostKeyChecking=no admin@[h]:f /tmp/f");
        EXPECT_STREQ(r.password, "typed pw");
    });
    // An anonymous user gets the password attempt without being asked, with an empty password.
    TransferRequest r = transfer_request("scp", "anon", "", "h", "f");
    EXPECT_EQ(fetch(&r, "/tmp/f", {1}), -9);
    EXPECT_EQ(calls(), "grrgr");
    EXPECT_NE(commands()[2].find(" -oSSHPassword= "), std::string::npos);
}

TEST(Fetch, FtpAndUsbCommandLinesAndTheCredentialRewrite) {
    TransferRequest ftp = transfer_request("ftp", "j.doe", "p w", "192.0.2.7", "dir/file.bin");
    EXPECT_EQ(fetch(&ftp, "/tmp/file.bin"), 0);
    EXPECT_EQ(calls(), "gr");
    EXPECT_EQ(commands(),
              (Names{"/bin/wget -q -T 60 -t 1 -O /tmp/file.bin ftp://j%2edoe:p%20w@192.0.2.7/dir/file.bin"}));
    // The credentials stay encoded in the caller's request.
    EXPECT_STREQ(ftp.user_name, "j%2edoe");
    EXPECT_STREQ(ftp.password, "p%20w");
    ftp = transfer_request("f", "u", "", "2001:db8::5", "f", 22, ADDR_TYPE_IPV6);
    EXPECT_EQ(fetch(&ftp, "/tmp/f", {7}), -9);
    EXPECT_EQ(commands(), (Names{"/bin/wget -q -T 60 -t 1 -O /tmp/f ftp://u:@[2001:db8::5]/f"}));

    // The usb copy goes to the fixed temporary file; the local path plays no part.
    for (const char *word : {"usb", "u", ""}) {
        TransferRequest usb = transfer_request(word, "", "", "", "/mnt/usb/fw.bin");
        EXPECT_EQ(fetch(&usb, "/ignored"), 0);
        EXPECT_EQ(calls(), "gr");
        EXPECT_EQ(commands(), (Names{"/bin/cp /mnt/usb/fw.bin " FCADMIN_USB_TMP_FILE})) << word;
    }
}

TEST(Fetch, UnknownProtocolEncodingFailureAndBadArguments) {
    // An unknown word runs the empty command: the library's runner refuses it.
    TransferRequest gopher = transfer_request("gopher", "u", "p", "h", "f");
    EXPECT_EQ(fetch(&gopher, "/tmp/f", {1}), -9);
    EXPECT_EQ(commands(), (Names{""}));
    reset_platform();
    EXPECT_EQ(copyRemoteFileToLocalSystem(&gopher, "/tmp/f", 0), -9);
    EXPECT_EQ(calls(), "g");

    // The ftp user name cannot be encoded: nothing runs.
    TransferRequest ftp = transfer_request("ftp", std::string(129, '#').c_str(), "", "h", "f");
    EXPECT_EQ(fetch(&ftp, "/tmp/f"), -12);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(copyRemoteFileToLocalSystem(nullptr, "/tmp/f", 1), -8);
    TransferRequest scp = transfer_request("scp", "u", "p", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&scp, nullptr, 1), -8);

    // Fields filled to the brim without a terminator are read no further than their arrays; a command
    // longer than the buffer is cut at 2,047 bytes.
    TransferRequest full{};
    memcpy(full.protocol, "scp", 3);
    memset(full.user_name, 'u', sizeof full.user_name);
    memset(full.password, 'p', sizeof full.password);
    memset(full.host, 'h', sizeof full.host);
    memset(full.remote_path, 'r', sizeof full.remote_path);
    full.port = 22;
    const std::string local = "/tmp/" + std::string(1000, 'l');
    EXPECT_EQ(fetch(&full, local.c_str(), {1}), -9);
    const Names lines = commands();
    ASSERT_EQ(lines.size(), 3u);
    const std::string public_key = "/usr/bin/scp -q -v -oConnectTimeout=60 -oPreferredAuthentications=publickey "
                                   "-oPort=22 -oStrictHostKeyChecking=no " + std::string(384, 'u') + "@[" +
                                   std::string(768, 'h') + "]:" + std::string(256, 'r') + " " + local;
    EXPECT_EQ(lines[0], public_key.substr(0, 2047));
    for (const auto &line : lines) EXPECT_EQ(line.size(), 2047u);
}

TEST(Fetch, InlineContentIsWrittenOverTheStartOfAnExistingFile) {
    write_file("/tmp/inline", "0123456789");
    unlink("/tmp/inline-missing");
    TransferRequest r = transfer_request("scp", "u", "", "h", "f");
    for (const char *content : {"abc", ""}) {
        r.content = content;
        EXPECT_EQ(fetch(&r, "/tmp/inline"), 0);
        EXPECT_EQ(read_file("/tmp/inline"), "abc3456789");
        EXPECT_EQ(fetch(&r, "/tmp/inline-missing"), -9);
        EXPECT_FALSE(file_exists("/tmp/inline-missing"));
        EXPECT_EQ(calls(), "");
    }
}

TEST(Fetch, FetchAreaIsMadeFirst) {
    EXPECT_IN_CHILD({
        private_mounts();
        ASSERT_EQ(mount("fetch-area", "/var/tmp", "tmpfs", 0, nullptr), 0);
        umask(022);
        EXPECT_EQ(admin_lib_create_directory(), 0);
        struct stat dir {};
        struct stat dump {};
        ASSERT_EQ(stat(FCADMIN_FETCH_DIR, &dir), 0);
        ASSERT_EQ(stat(FCADMIN_DUMP_FILE, &dump), 0);
        EXPECT_EQ(dir.st_mode & (S_IFMT | 07777), S_IFDIR | 0755u);
        EXPECT_EQ(dump.st_mode & 07777, 0644u);
        EXPECT_EQ(dump.st_size, 0);
        write_file(FCADMIN_FETCH_DIR "/kept", "x");
        EXPECT_EQ(admin_lib_create_directory(), 0);
        EXPECT_TRUE(file_exists(FCADMIN_FETCH_DIR "/kept"));

        // A regular file where the directory belongs: -17, before any transfer or credential rewrite.
        ASSERT_EQ(mount("fetch-area", "/var/tmp", "tmpfs", 0, nullptr), 0);
        write_file(FCADMIN_FETCH_DIR, "not a directory");
        TransferRequest r = transfer_request("ftp", "u.v", "p", "h", "f");
        EXPECT_EQ(fetch(&r, "/tmp/f"), -17);
        EXPECT_EQ(calls(), "");
        EXPECT_STREQ(r.user_name, "u.v");

        // Cannot be created: -18, also with inline content.
        ASSERT_EQ(mount("fetch-area", "/var/tmp", "tmpfs", MS_RDONLY, nullptr), 0);
        write_file("/tmp/inline", "old");
        r.content = "new";
        EXPECT_EQ(fetch(&r, "/tmp/inline"), -18);
        EXPECT_EQ(read_file("/tmp/inline"), "old");
        EXPECT_EQ(admin_lib_create_directory(), -18);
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
    EXPECT_EQ(admin_lib_extract_file_name("/a", nullptr), nullptr);
}

}  // namespace
