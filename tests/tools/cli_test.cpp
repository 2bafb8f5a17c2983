// The fcadmin tool as a Linux user meets it, on a pseudo-terminal: --version, the manual pages and bash
// completion beside the built tool, a password kept out of sight, the password prompt and the progress line.
#include "tests/support/helpers.h"
#include "tools/fcadmin/build_info.h"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>

using namespace fcadmin_test;

namespace {

const std::string kTool = getenv("FCADMIN_TOOL"), kShare = kTool.substr(0, kTool.rfind("/bin/")) + "/share/";
const std::string kFailed = "Failed to copy the file from remote location.\r\n";

struct Child {
    pid_t pid;
    int terminal;
};

// Starts argv (the tool when argv[0] is empty) on a new pseudo-terminal.
Child start(std::vector<std::string> argv) {
    if (argv[0].empty()) argv[0] = kTool;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char *> args;
        for (auto &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return {pid, terminal};
}

// Reads until the output holds `text`, or to its end for "".
std::string read_until(int fd, const std::string &text = "") {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (text.empty() || out.find(text) == std::string::npos) && (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

// "<exit status> <the whole output>", `out` being what was read of it already.
std::string finish(const Child &child, std::string out = "") {
    out += read_until(child.terminal);
    close(child.terminal);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + out;
}

std::string run(const std::vector<std::string> &argv) { return finish(start(argv)); }

TEST(ToolCli, VersionManualPagesAndCompletion) {
    for (const char *flag : {"--version", "-V"})
        EXPECT_EQ(run({"", flag}), "0 fcadmin " FCADMIN_TOOL_VERSION "\r\n" + std::string(OpenSSL_version(OPENSSL_VERSION)) +
                                       "\r\nFixed paths: the defaults\r\n");
    // Both pages render without a warning, and name what they must: every subcommand, every exported entry.
    for (const char *page : {"man1/fcadmin.1", "man3/fcadmin.3"})
        EXPECT_EQ(run({"sh", "-c", "MANROFFOPT=-ww man -l \"$0\" 2>&1 >/dev/null", kShare + "man/" + page}), "0 ");
    const std::string tool_page = read_file(kShare + "man/man1/fcadmin.1"), library_page = read_file(kShare + "man/man3/fcadmin.3");
    const std::string commands = "b64decode bits copy crc16 digest endian errmsg export fetch run shm trace";
    for (const std::string name : {"b64decode", "bits", "copy", "crc16", "digest", "endian", "errmsg", "export", "fetch",
                                   "run", "shm", "trace", "--password-file", "FCADMIN_PASSWORD", "--quiet"})
        EXPECT_NE(tool_page.find(std::regex_replace(name, std::regex("-"), "\\-")), std::string::npos) << name;
    for (const char *name : {"copyRemoteFileToLocalSystem", "exportFileToRemoteSystem", "admin_shm_reader_open", "mr_try_lock",
                             "base64decode", "stage_export_content", "The regular file exist with directory name."})
        EXPECT_NE(library_page.find(name), std::string::npos) << name;
    // What bash completes, the completion file sourced: subcommands, options, shm actions, file names.
    write_file("/tmp/cli-completion.pw", "");
    const std::pair<std::string, std::string> completions[] = {
        {"fcadmin ", commands}, {"fcadmin -", "--help --version -V"}, {"fcadmin shm ", "create destroy info init read write"},
        {"fcadmin export --i", "--item"}, {"fcadmin fetch --password-file /tmp/cli-comp", "/tmp/cli-completion.pw"}};
    for (const auto &[line, words] : completions)
        EXPECT_EQ(run({"bash", "-c",
                       "source \"$0\"; read -ra COMP_WORDS <<<\"$1\"; [[ $1 == *' ' ]] && COMP_WORDS+=(''); "
                       "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _fcadmin; echo \"${COMPREPLY[*]}\"",
                       kShare + "bash-completion/completions/fcadmin", line}),
                  "0 " + words + "\r\n") << line;
}

// A password reaches the transfer from the URL, a file or the environment, and is never shown: a stand-in
// ftp server on port 21 holds wget at its greeting while the tool's command line is read.
TEST(ToolCli, PasswordFromUrlFileOrEnvironmentStaysOutOfSight) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address{AF_INET, htons(21), {htonl(INADDR_LOOPBACK)}, {}};
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) | listen(server, 1), 0);
    write_file("/tmp/cli.pw", "from file\nnot this line\n", 0600);
    const std::string plain = "ftp://j.doe@127.0.0.1/f";
    const struct {
        std::vector<std::string> argv;
        std::string shown, sent;
    } cases[] = {
        {{kTool, "fetch", "ftp://j.doe:p%40ss@127.0.0.1/f", "/tmp/f"}, "ftp://j.doe:******@127.0.0.1/f", "p@ss"},
        {{kTool, "fetch", plain, "/tmp/f", "--password-file", "/tmp/cli.pw"}, plain, "from file"},
        {{"env", "FCADMIN_PASSWORD=from-env", kTool, "fetch", plain, "/tmp/f"}, plain, "from-env"},
    };
    for (const auto &c : cases) {
        const Child tool = start(c.argv);
        const int peer = accept(server, nullptr, nullptr);  // wget is connected: the URL was read long ago
        std::string cmdline;
        for (const auto &a : c.argv) cmdline += (a.starts_with("ftp:") ? c.shown : a) + '\0';
        // An emulator's /proc/PID/cmdline is its own argument list, not the emulated program's.
        EXPECT_TRUE(under_emulation() ||
                    read_file("/proc/" + std::to_string(tool.pid) + "/cmdline") == cmdline.substr(cmdline.find(kTool)));
        std::string dialogue;
        for (const std::string reply : {"220 ready\r\n", "331 password?\r\n", "530 no\r\n"}) {
            ASSERT_EQ(write(peer, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
            if (reply[0] != '5') dialogue += read_until(peer, "\r\n");
        }
        close(peer);
        EXPECT_EQ(dialogue + finish(tool), "USER j.doe\r\nPASS " + c.sent + "\r\n1 " + kFailed);
    }
    // A readable file is refused; the runner's report of a tool it could not start (the log is a
    // directory here), which quotes the whole command line, does not show the password either.
    write_file("/tmp/cli-world.pw", "x\n", 0604);
    unlink(FCADMIN_TRANSFER_LOG);
    mkdir(FCADMIN_TRANSFER_LOG, 0700);
    EXPECT_EQ(run({"", "export", "scp://u@h/x", "--item", "i", "--password-file", "/tmp/cli-world.pw"}),
              "2 fcadmin export: refusing the password file /tmp/cli-world.pw: its group or others may read it (chmod "
              "go-r /tmp/cli-world.pw)\r\nTry 'fcadmin export --help'.\r\n");
    const std::string out = run({"", "fetch", "scp://u:secret@127.0.0.1/x", "/tmp/x"});
    EXPECT_TRUE(out.starts_with("1 ") && out.find("-oSSHPassword=****** -oStrictHostKeyChecking=no") != std::string::npos &&
                out.find("secret") == std::string::npos) << out;
    rmdir(FCADMIN_TRANSFER_LOG);
}

// The answer is read with echo off, so the prompt ends its own line.
TEST(ToolCli, PasswordPromptEndsItsLineOnATerminal) {
    const Child tool = start({"", "fetch", "scp://nokey@127.0.0.1/x", "/tmp/x"});
    const std::string prompt = read_until(tool.terminal, "Password: ");
    ASSERT_EQ(write(tool.terminal, "typed\n", 6), 6);
    EXPECT_EQ(finish(tool, prompt), "1 Password: \r\n" + kFailed);
}

// One line rewritten and erased at the end; none with --quiet or off a terminal. The peers' sshd is
// behind a loopback slowed to 128 Mbit/s, so that 16 MiB take a second.
TEST(ToolCli, ProgressLineOnATerminal) {
    const std::string peers = getenv("FCADMIN_PEERS"), dir = "/tmp/cli-peers", home = dir + "/home/j.doe";
    const std::string url = "scp://j.doe@127.0.0.1" + home, data(16 << 20, 'x'), size = "[0-9.]+ (B|KiB|MiB)";
    ASSERT_EQ(run({peers, "start", dir}), "0 ");
    if (run({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "128mbit", "burst", "256kb", "latency", "1s"}) != "0 ")
        GTEST_SKIP() << "this kernel cannot slow the loopback down (no tbf queueing discipline)";
    write_file(home + "/big", data);
    ASSERT_EQ(run({"mkdir", "-p", FCADMIN_EXPORT_SOURCE_DIR}), "0 ");
    write_file(FCADMIN_EXPORT_SOURCE_DIR "/big", data);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"", "fetch", url + "/big", "/tmp/big"}, "0 (\r\x1b\\[Kfetch: " + size + ", " + size + "/s)+\r\x1b\\[K"},
        {{"", "export", url + "/exported", "--item", "big"}, "0 (\r\x1b\\[Kexport: 16.0 MiB staged, \\d+ s)+\r\x1b\\[K"},
        {{"", "fetch", url + "/big", "/tmp/quiet", "--quiet"}, "0 "},
        {{"sh", "-c", "\"$0\" \"$@\" 2>&1 | cat", kTool, "fetch", url + "/big", "/tmp/piped"}, "0 "},
    };
    for (const auto &[args, line] : cases) {
        const std::string out = run(args);
        EXPECT_TRUE(std::regex_match(out, std::regex(line))) << out;
    }
    EXPECT_TRUE(read_file("/tmp/big") == data && read_file(home + "/exported") == data);
    run({"tc", "qdisc", "del", "dev", "lo", "root"});
    run({peers, "stop", dir});
}

}  // namespace
