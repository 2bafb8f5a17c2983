// The fcadmin tool: each subcommand's output and exit status, the shared segment's life, the trace dump; and as
// a Linux user meets it on a pseudo-terminal: --version, the manual pages and bash completion beside the built
// tool, a password kept out of sight, the password prompt and the progress line.
#include "tests/support/helpers.h"
#include "tools/fcadmin/build_info.h"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <sstream>

using namespace fcadmin_test;

// Runs the built tool with args split at blanks; "<status> <standard output and error>".
static std::string tool(const std::string &args) {
    Lines argv = {getenv("FCADMIN_TOOL")};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    std::string out;
    const int status = run_program(argv, &out);
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + out;
}

FCADMIN_TEST_HELPER(noisy) {
    printf("out\n"), fflush(stdout), fprintf(stderr, "err\n");
    return atoi(argv[1]);
}

TEST(Tool, SubcommandsPrintTheirResultsAndTheSegmentLivesThroughThem) {
    write_file("/tmp/digits", "123456789");
    setenv("FCADMIN_TEST_HELPER", "noisy", 1);
    const std::string run = "run " + self_exe(), failed = "1 fcadmin run: the command failed: result -1\n";
    const std::pair<std::string, std::string> rows[] = {
        {"errmsg -44", "0 The Server portnumber is not supported for ftp protocol\n"},
        {"digest /tmp/digits /tmp/digits", "0 1274269480\n"},
        {"digest /tmp/missing", "1 fcadmin digest: cannot read '/tmp/missing': No such file or directory\n"},
        {"crc16 -s A", "0 0x30C0\n"},
        {"b64decode @@@@", "1 fcadmin b64decode: not Base64 text\n"},
        {"bits 4294967296", "2 fcadmin bits: N is not a 32-bit integer: 4294967296\nTry 'fcadmin bits --help'.\n"},
        {"endian swap16 0x00AB1234", "0 0xBF12\n"},
        {"copy /tmp/digits /tmp/copied", "0 "},
        {"copy /tmp/missing /tmp/copied", "1 Failed to copy the file from remote location.\n"
                                          "admin_file_copy: Can't open file: /tmp/missing <2> (No such file or directory)\n"},
        {run + " 4", failed + "--- " FCADMIN_TRANSFER_LOG " ---\nout\nerr\n"},
        // Refused before it started: the previous command's log is not shown as this one's.
        {run + " 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2", "1 admin_system_call: too many words in the command (23)\n" +
                                                                   failed.substr(2) + "fcadmin run: no error log: the command was not started\n"},
        {"fetch usb:///tmp/digits /ignored --platform-runner", "0 "},
        {"fetch usb:///tmp/missing /ignored", "1 Failed to copy the file from remote location.\n"},
        // "all" without a remote directory, even as the start of an item's name, never reaches the export.
        {"export sftp://admin@10.0.0.5/ --item allx", "1 A remote directory is required to export all content.\n"},
        {"nosuch", "2 fcadmin: unknown command 'nosuch'\n\nusage: fcadmin COMMAND [ARGS...]\n*"},
        // The shared segment over its life, and the trace dump.
        {"shm read", "1 fcadmin shm: cannot attach the shared segment and its semaphore set (has the owner made them? "
                     "see 'fcadmin shm create')\n"},
        {"shm create 256", "0 created segment id 0 of 256 bytes (240 of data), semaphore set id 1, value 9999\n"},
        {"shm create", "1 fcadmin shm: create: shmget: File exists\n"},
        {"shm info", "0 segment:   key 0x778899 id 0, 256 bytes, 240 of data, 1 attached\n"
                     "semaphore: key 0x778898 id 1, value 9999, 0 waiting\n*"},
        {"shm write first_record", "0 wrote 13 bytes\n"},
        {"shm write " + std::string(240, 'x'), "1 fcadmin shm: the text needs 241 bytes; the data area holds 240\n"},
        {"shm init", "0 semaphore set to 9999\n"},
        // The trace subcommand runs a command, then dumps the lines that it stored.
        {"trace shm read", "0 first_record\n*"},
        {"shm destroy", "0 removed the segment and the semaphore set (2 objects)\n"},
        {"shm destroy", "0 nothing to remove\n"},
        {"trace", "0 fcadmin trace: the trace ring is empty*"},
    };
    for (const auto &[args, expected] : rows) expect_lines({tool(args)}, {expected});
    EXPECT_EQ(read_file("/tmp/copied") + read_file(FCADMIN_USB_TMP_FILE), "123456789123456789");
    tool("shm create");  // the dump: the library's trace lines, time-stamped, the attach's first, the detach's last
    const std::string traced = tool("trace shm read");
    EXPECT_TRUE(std::regex_match(traced, std::regex("0 \n\\S+Z 312 1 Trying shm db attach thread lock by[\\s\\S]*"
                                                    "\n\\S+Z 305 2 shmdt success for pid=\\[\\d+\\]\n"))) << traced;
}


const std::string kTool = getenv("FCADMIN_TOOL"), kShare = kTool.substr(0, kTool.rfind("/bin/")) + "/share/";
const std::string kFailed = "Failed to copy the file from remote location.\r\n";

struct Child { pid_t pid; int terminal; };

// Starts argv (the tool when argv[0] is empty) on a new pseudo-terminal.
static Child start(std::vector<std::string> argv) {
    if (argv[0].empty()) argv[0] = kTool;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) exec_program(argv);
    return {pid, terminal};
}

// Reads until the output holds `text`, or to its end for "".
static std::string read_until(int fd, const std::string &text = "") {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (text.empty() || out.find(text) == std::string::npos) && (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

// "<exit status> <the whole output>", `out` being what was read of it already.
static std::string finish(const Child &child, std::string out = "") {
    out += read_until(child.terminal);
    close(child.terminal);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + out;
}

static std::string run(const std::vector<std::string> &argv) { return finish(start(argv)); }

TEST(ToolCli, VersionManualPagesAndCompletion) {
    for (const char *flag : {"--version", "-V"})
        EXPECT_EQ(run({"", flag}), "0 fcadmin " FCADMIN_TOOL_VERSION "\r\n" + std::string(OpenSSL_version(OPENSSL_VERSION)) +
                                       "\r\nFixed paths: the defaults\r\n");
    // Both pages render without a warning, and name what they must: every subcommand, every exported entry.
    for (const char *page : {"man1/fcadmin.1", "man3/fcadmin.3"})
        EXPECT_EQ(run({"sh", "-c", "MANROFFOPT=-ww man -l \"$0\" 2>&1 >/dev/null", kShare + "man/" + page}), "0 ");
    const std::string tool_page = read_file(kShare + "man/man1/fcadmin.1"), library_page = read_file(kShare + "man/man3/fcadmin.3");
    const std::string commands = "b64decode bits copy crc16 digest endian errmsg export fetch run shm trace";
    std::istringstream names(commands + " --password-file FCADMIN_PASSWORD --quiet");
    for (std::string name; names >> name;)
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

// A password reaches the transfer from the URL, a file, the environment or the prompt, and is never shown: a
// stand-in ftp server on port 21 holds wget at its greeting while the tool's command line is read.
TEST(ToolCli, PasswordFromUrlFileEnvironmentOrPromptStaysOutOfSight) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address{AF_INET, htons(21), {htonl(INADDR_LOOPBACK)}, {}};
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) | listen(server, 1), 0);
    write_file("/tmp/cli.pw", "from file\nnot this line\n", 0600);
    const std::string plain = "ftp://j.doe@127.0.0.1/f";
    const struct { std::vector<std::string> argv; std::string shown, sent; } cases[] = {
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
        std::string dialogue;  // the server's replies, each answered but the last
        for (const std::string reply : {"220 ready\r\n", "331 password?\r\n", "530 no\r\n"})
            dialogue += write(peer, reply.data(), reply.size()) > 0 && reply[0] != '5' ? read_until(peer, "\r\n") : "";
        close(peer);
        EXPECT_EQ(dialogue + finish(tool), "USER j.doe\r\nPASS " + c.sent + "\r\n1 " + kFailed);
    }
    // A prompt reads with echo off, so it ends its own line.
    const Child prompted = start({"", "fetch", "scp://nokey@127.0.0.1/x", "/tmp/x"});
    const std::string prompt = read_until(prompted.terminal, "Password: ");
    ASSERT_EQ(write(prompted.terminal, "typed\n", 6), 6);
    EXPECT_EQ(finish(prompted, prompt), "1 Password: \r\n" + kFailed);
    // A readable file is refused; the runner's report of a tool it could not start (the log is a
    // directory here), which quotes the whole command line, does not show the password either.
    write_file("/tmp/cli-world.pw", "x\n", 0604), unlink(FCADMIN_TRANSFER_LOG), mkdir(FCADMIN_TRANSFER_LOG, 0700);
    EXPECT_EQ(run({"", "export", "scp://u@h/x", "--item", "i", "--password-file", "/tmp/cli-world.pw"}),
              "2 fcadmin export: refusing the password file /tmp/cli-world.pw: its group or others may read it (chmod "
              "go-r /tmp/cli-world.pw)\r\nTry 'fcadmin export --help'.\r\n");
    const std::string out = run({"", "fetch", "scp://u:secret@127.0.0.1/x", "/tmp/x"});
    EXPECT_TRUE(out.starts_with("1 ") && out.find("-oSSHPassword=****** -oStrictHostKeyChecking=no") != std::string::npos &&
                out.find("secret") == std::string::npos) << out;
    rmdir(FCADMIN_TRANSFER_LOG);
}

// One line rewritten and erased at the end; none with --quiet or off a terminal. The peers' sshd is
// behind a loopback slowed to 128 Mbit/s, so that 16 MiB take a second.
TEST(ToolCli, ProgressLineOnATerminal) {
    const std::string peers = getenv("FCADMIN_PEERS"), dir = "/tmp/cli-peers", home = dir + "/home/j.doe";
    const std::string url = "scp://j.doe@127.0.0.1" + home, data(16 << 20, 'x'), size = "[0-9.]+ (B|KiB|MiB)";
    ASSERT_EQ(run({peers, "start", dir}), "0 ");
    if (run({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "128mbit", "burst", "256kb", "latency", "1s"}) != "0 ")
        GTEST_SKIP() << "this kernel cannot slow the loopback down (no tbf queueing discipline)";
    ASSERT_EQ(run({"mkdir", "-p", FCADMIN_EXPORT_SOURCE_DIR}), "0 ");
    write_file(home + "/big", data), write_file(FCADMIN_EXPORT_SOURCE_DIR "/big", data);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"", "fetch", url + "/big", "/tmp/big"}, "0 (\r\x1b\\[Kfetch: " + size + ", " + size + "/s)+\r\x1b\\[K"},
        {{"", "export", url + "/exported", "--item", "big"},  // the last line shows all that was staged
         "0 (\r\x1b\\[Kexport: " + size + " staged, \\d+ s)*\r\x1b\\[Kexport: 16.0 MiB staged, \\d+ s\r\x1b\\[K"},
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
