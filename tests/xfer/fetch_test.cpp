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

constexpr int kPlatformRunner = 1;
using Names = std::vector<std::string>;

TransferRequest request(const char *protocol, const char *user, const char *password, const char *host,
                        const char *remote_path, int32_t port = 22, uint32_t addr_type = 0) {
    TransferRequest r{};
    snprintf(r.protocol, sizeof r.protocol, "%s", protocol);
    snprintf(r.user_name, sizeof r.user_name, "%s", user);
    snprintf(r.password, sizeof r.password, "%s", password);
    snprintf(r.host, sizeof r.host, "%s", host);
    snprintf(r.remote_path, sizeof r.remote_path, "%s", remote_path);
    r.port = port;
    r.addr_type = addr_type;
    return r;
}

// The command lines handed to ork_infra_system, checking the mode word and redirection list of each.
std::vector<std::string> platform_commands() {
    std::vector<std::string> lines;
    for (const auto &call : platform_calls_of("ork_infra_system")) {
        EXPECT_EQ(std::vector<std::string>(call.args.begin() + 1, call.args.end()),
                  (std::vector<std::string>{"16", "/dev/null", "/dev/null", "(null)", "(null)", "(null)"}));
        lines.push_back(call.args[0]);
    }
    return lines;
}

void terminal_on_stdin() {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dup2(slave, 0), 0);
}

TEST(Fetch, SecureShellAttemptsInOrderWithTheirExactCommandLines) {
    reset_platform();
    TransferRequest sftp = request("sftp", "admin", "", "10.1.2.3", "/fw/image.bin", 2222);
    EXPECT_EQ(copyRemoteFileToLocalSystem(&sftp, "/tmp/image.bin", kPlatformRunner), 0);
    EXPECT_EQ(platform_commands(),
              (Names{"/usr/bin/sftp -q -v -oConnectTimeout=60 -oPort=2222 -oPreferredAuthentications=publickey "
                     "-oStrictHostKeyChecking=no admin@[10.1.2.3]:/fw/image.bin /tmp/image.bin"}));
    EXPECT_EQ(platform_call_names(), (Names{"geps_2env", "ork_infra_system"}));

    reset_platform();
    script_results("ork_infra_system", {1, 1, 1});
    sftp = request("sftp", "admin", "s3cret", "fe80::1", "/fw/image.bin", 22);
    EXPECT_EQ(copyRemoteFileToLocalSystem(&sftp, "/tmp/out", kPlatformRunner), -9);
    EXPECT_EQ(platform_commands(),
              (Names{"/usr/bin/sftp -q -v -oConnectTimeout=60 -oPort=22 -oPreferredAuthentications=publickey "
                     "-oStrictHostKeyChecking=no admin@[fe80::1]:/fw/image.bin /tmp/out",
                     "/usr/bin/sftp -q -v -oConnectTimeout=60 -oPort=22 "
                     "-oPreferredAuthentications=keyboard-interactive -oChallengeResponseAuthentication=yes "
                     "-oStrictHostKeyChecking=no admin@[fe80::1]:/fw/image.bin /tmp/out",
                     "/usr/bin/sftp -q -v -oConnectTimeout=60 -oPort=22 -oPreferredAuthentications=password "
                     "-oSSHPassword=s3cret -oStrictHostKeyChecking=no admin@[fe80::1]:/fw/image.bin /tmp/out"}));
    // No environment set-up before the keyboard-interactive attempt.
    EXPECT_EQ(platform_call_names(), (Names{"geps_2env", "ork_infra_system", "ork_infra_system", "geps_2env",
                                            "ork_infra_system"}));

    reset_platform();
    script_results("ork_infra_system", {1, 1, 0});
    TransferRequest scp = request("scp", "admin", "s3cret", "host.example", "cfg.txt", 830);
    EXPECT_EQ(copyRemoteFileToLocalSystem(&scp, "/tmp/cfg", kPlatformRunner), 0);
    EXPECT_EQ(platform_commands(),
              (Names{"/usr/bin/scp -q -v -oConnectTimeout=60 -oPreferredAuthentications=publickey -oPort=830 "
                     "-oStrictHostKeyChecking=no admin@[host.example]:cfg.txt /tmp/cfg",
                     "/usr/bin/scp -q -v -oConnectTimeout=60 -oPreferredAuthentications=keyboard-interactive "
                     "-oChallengeResponseAuthentication=yes -oPort=830 -oStrictHostKeyChecking=no "
                     "admin@[host.example]:cfg.txt /tmp/cfg",
                     "/usr/bin/scp -q -v -oConnectTimeout=60 -oPort=830 -oPreferredAuthentications=password "
                     "-oSSHPassword=s3cret -oStrictHostKeyChecking=no admin@[host.example]:cfg.txt /tmp/cfg"}));

    // The keyboard-interactive attempt succeeding ends the fetch; the scp credentials stay as given.
    reset_platform();
    script_results("ork_infra_system", {1, 0});
    scp = request("scp", "j.doe", "p w", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&scp, "/tmp/f", kPlatformRunner), 0);
    EXPECT_EQ(platform_commands().size(), 2u);
    EXPECT_STREQ(scp.user_name, "j.doe");
    EXPECT_STREQ(scp.password, "p w");

    // "sf" is sftp, "s" is sftp too (tested before scp).
    for (const char *word : {"sf", "s"}) {
        reset_platform();
        TransferRequest r = request(word, "u", "", "h", "f");
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/f", kPlatformRunner), 0);
        EXPECT_EQ(platform_commands()[0].rfind("/usr/bin/sftp ", 0), 0u) << word;
    }
}

TEST(Fetch, AsksForThePasswordOnlyAfterBothKeyBasedAttemptsFail) {
    EXPECT_IN_CHILD({
        terminal_on_stdin();
        reset_platform();
        script_results("ork_infra_system", {1, 1, 0});
        script_answers({"typed pw"});
        script_results("ork_verify_password", {1});
        TransferRequest r = request("scp", "admin", "", "h", "f");
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/f", kPlatformRunner), 0);
        EXPECT_EQ(platform_call_names(),
                  (Names{"geps_2env", "ork_infra_system", "ork_infra_system", "ork_infra_scanf",
                         "ork_verify_password", "geps_2env", "ork_infra_system"}));
        EXPECT_EQ(platform_commands()[2],
                  "/usr/bin/scp -q -v -oConnectTimeout=60 -oPort=22 -oPreferredAuthentications=password "
                  "-oSSHPassword=typed pw -oStrictHostKeyChecking=no admin@[h]:f /tmp/f");
        EXPECT_STREQ(r.password, "typed pw");
    });
    // An anonymous user gets the password attempt without being asked, with an empty password.
    reset_platform();
    set_default_result("ork_infra_system", 1);
    TransferRequest r = request("scp", "anon", "", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/f", kPlatformRunner), -9);
    EXPECT_TRUE(platform_calls_of("ork_infra_scanf").empty());
    EXPECT_NE(platform_commands()[2].find(" -oSSHPassword= "), std::string::npos);
}

TEST(Fetch, FtpAndUsbCommandLines) {
    reset_platform();
    TransferRequest ftp = request("ftp", "j.doe", "p w", "192.0.2.7", "dir/file.bin");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&ftp, "/tmp/file.bin", kPlatformRunner), 0);
    EXPECT_EQ(platform_commands(),
              (Names{"/bin/wget -q -T 60 -t 1 -O /tmp/file.bin ftp://j%2edoe:p%20w@192.0.2.7/dir/file.bin"}));
    EXPECT_EQ(platform_call_names(), (Names{"geps_2env", "ork_infra_system"}));
    // The credentials stay encoded in the caller's request.
    EXPECT_STREQ(ftp.user_name, "j%2edoe");
    EXPECT_STREQ(ftp.password, "p%20w");

    reset_platform();
    script_results("ork_infra_system", {7});
    ftp = request("f", "u", "", "2001:db8::5", "f", 22, ADDR_TYPE_IPV6);
    EXPECT_EQ(copyRemoteFileToLocalSystem(&ftp, "/tmp/f", kPlatformRunner), -9);
    EXPECT_EQ(platform_commands(), (Names{"/bin/wget -q -T 60 -t 1 -O /tmp/f ftp://u:@[2001:db8::5]/f"}));

    // The usb copy goes to the fixed temporary file; the local path plays no part.
    for (const char *word : {"usb", "u", ""}) {
        reset_platform();
        TransferRequest usb = request(word, "", "", "", "/mnt/usb/fw.bin");
        EXPECT_EQ(copyRemoteFileToLocalSystem(&usb, "/ignored", kPlatformRunner), 0);
        EXPECT_EQ(platform_commands(), (Names{"/bin/cp /mnt/usb/fw.bin " FCADMIN_USB_TMP_FILE})) << word;
        EXPECT_EQ(platform_call_names(), (Names{"geps_2env", "ork_infra_system"}));
    }
}

TEST(Fetch, UnknownProtocolEncodingFailureAndBadArguments) {
    // An unknown word runs the empty command: the library's runner refuses it.
    reset_platform();
    TransferRequest gopher = request("gopher", "u", "p", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&gopher, "/tmp/f", 0), -9);
    EXPECT_EQ(platform_call_names(), (Names{"geps_2env"}));
    reset_platform();
    script_results("ork_infra_system", {1});
    EXPECT_EQ(copyRemoteFileToLocalSystem(&gopher, "/tmp/f", kPlatformRunner), -9);
    EXPECT_EQ(platform_commands(), (Names{""}));

    // The ftp user name cannot be encoded: nothing runs.
    reset_platform();
    TransferRequest ftp = request("ftp", std::string(129, '#').c_str(), "", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&ftp, "/tmp/f", kPlatformRunner), -12);
    EXPECT_TRUE(platform_calls().empty());

    EXPECT_EQ(copyRemoteFileToLocalSystem(nullptr, "/tmp/f", kPlatformRunner), -8);
    TransferRequest scp = request("scp", "u", "p", "h", "f");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&scp, nullptr, kPlatformRunner), -8);

    // Fields filled to the brim without a terminator are read no further than their arrays; a command
    // longer than the buffer is cut at 2,047 bytes.
    reset_platform();
    TransferRequest full{};
    memcpy(full.protocol, "scp", 3);
    memset(full.user_name, 'u', sizeof full.user_name);
    memset(full.password, 'p', sizeof full.password);
    memset(full.host, 'h', sizeof full.host);
    memset(full.remote_path, 'r', sizeof full.remote_path);
    full.port = 22;
    set_default_result("ork_infra_system", 1);
    std::string local = "/tmp/" + std::string(1000, 'l');
    EXPECT_EQ(copyRemoteFileToLocalSystem(&full, local.c_str(), kPlatformRunner), -9);
    auto lines = platform_commands();
    ASSERT_EQ(lines.size(), 3u);
    std::string public_key = "/usr/bin/scp -q -v -oConnectTimeout=60 -oPreferredAuthentications=publickey "
                             "-oPort=22 -oStrictHostKeyChecking=no " +
                             std::string(384, 'u') + "@[" + std::string(768, 'h') + "]:" +
                             std::string(256, 'r') + " " + local;
    EXPECT_EQ(lines[0], public_key.substr(0, 2047));
    for (const auto &line : lines) EXPECT_EQ(line.size(), 2047u);
}

TEST(Fetch, InlineContentIsWrittenOverTheStartOfAnExistingFile) {
    reset_platform();
    write_file("/tmp/inline", "0123456789");
    TransferRequest r = request("scp", "u", "", "h", "f");
    r.content = "abc";
    EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/inline", kPlatformRunner), 0);
    EXPECT_EQ(read_file("/tmp/inline"), "abc3456789");
    EXPECT_TRUE(platform_calls().empty());

    unlink("/tmp/inline-missing");
    EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/inline-missing", kPlatformRunner), -9);
    EXPECT_FALSE(file_exists("/tmp/inline-missing"));
    r.content = "";
    EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/inline", kPlatformRunner), 0);
    EXPECT_EQ(read_file("/tmp/inline"), "abc3456789");
    EXPECT_TRUE(platform_calls().empty());
}

TEST(Fetch, FetchAreaIsMadeFirst) {
    EXPECT_IN_CHILD({
        private_mounts();
        ASSERT_EQ(mount("fetch-area", "/var/tmp", "tmpfs", 0, nullptr), 0);
        umask(022);
        EXPECT_EQ(admin_lib_create_directory(), 0);
        struct stat st{};
        ASSERT_EQ(stat(FCADMIN_FETCH_DIR, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(stat(FCADMIN_DUMP_FILE, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_size, 0);
        write_file(FCADMIN_FETCH_DIR "/kept", "x");
        EXPECT_EQ(admin_lib_create_directory(), 0);
        EXPECT_TRUE(file_exists(FCADMIN_FETCH_DIR "/kept"));

        // A regular file where the directory belongs: -17, before any transfer or inline write.
        ASSERT_EQ(mount("fetch-area", "/var/tmp", "tmpfs", 0, nullptr), 0);
        write_file(FCADMIN_FETCH_DIR, "not a directory");
        reset_platform();
        TransferRequest r = request("ftp", "u", "p", "h", "f");
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/f", kPlatformRunner), -17);
        EXPECT_TRUE(platform_calls().empty());
        EXPECT_STREQ(r.user_name, "u");

        // Cannot be created: -18, also with inline content.
        ASSERT_EQ(mount("fetch-area", "/var/tmp", "tmpfs", MS_RDONLY, nullptr), 0);
        write_file("/tmp/inline", "old");
        r.content = "new";
        EXPECT_EQ(copyRemoteFileToLocalSystem(&r, "/tmp/inline", kPlatformRunner), -18);
        EXPECT_EQ(read_file("/tmp/inline"), "old");
        EXPECT_EQ(admin_lib_create_directory(), -18);
    });
}

TEST(Fetch, ExtractFileName) {
    char name[16];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(admin_lib_extract_file_name("/a/b/c.txt", name), name);
    EXPECT_EQ(std::string(name, 8), "c.txtxxx");  // no terminator written
    char plain[16] = {};
    EXPECT_STREQ(admin_lib_extract_file_name("c.txt", plain), "c.txt");
    char empty[16] = {};
    EXPECT_STREQ(admin_lib_extract_file_name("/a/b/", empty), "");
    EXPECT_EQ(admin_lib_extract_file_name(nullptr, empty), empty);
    EXPECT_EQ(admin_lib_extract_file_name("/a", nullptr), nullptr);
}

}  // namespace
