/*
 * Runs the sound server of one test as a child process and points the test's own environment at
 * it. The constructor sets up directories and client variables, then writes the startup script,
 * forks the daemon and polls its socket; setups that record from the null output's monitor also
 * get a recording client. When the daemon or that client does not come up, the reason is left in
 * error_. Children are tracked by pid, and -1 marks one that is absent or already reaped.
 */
#include "tests/support/pulse_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovimar::testing {

namespace {

// Variables of the test's environment that the daemon must not see: it is
// nobody's client, and it publishes itself nowhere.
bool isClientVariable(const std::string& entry) {
    // "PULSE_" has no equals sign and so covers every variable with that prefix; the others match
    // one exact name, so "HOMEPAGE=x" is not taken for "HOME=".
    for (const char* name : {"PULSE_", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=",
                             "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME="}) {
        if (entry.rfind(name, 0) == 0) return true;
    }
    return false;
}

bool canConnect(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
    // fit and 108 are refused.
    if (socketPath.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Also reaps the child: waitpid gives 0 while it runs, its pid once when it has ended, and an
// error after that, which counts as ended too. After a true result the pid may belong to another
// process and must not be signalled.
bool hasExited(pid_t pid) {
    int status = 0;
    pid_t done;
    do done = ::waitpid(pid, &status, WNOHANG);
    while (done < 0 && errno == EINTR);
    return done == pid || done < 0;
}

// Runs `argv` (found on PATH) to its end and returns its standard output;
// empty when it cannot be run. Gives up after `timeout`.
std::string outputOf(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    int out[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would delay the end of file awaited below. The dup2 onto standard output clears
    // the flag for the child's copy.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (spawned == 0) {
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        pollUntil(
            [&] {
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
                    output.append(buffer, static_cast<size_t>(n));
                // Zero means that every writer has closed. An empty pipe that is still open gives
                // -1 instead, so the poll goes round again.
                return n == 0;
            },
            timeout);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out[0]);
    return output;
}

}  // namespace

PulseDaemon::PulseDaemon(SoundSetup setup, std::chrono::milliseconds startTimeout) {
    const std::string runtime = dir_ / "runtime";
    const std::string daemonHome = dir_ / "daemon-home";
    const std::string clientHome = dir_ / "client-home";
    for (const std::string& directory : {runtime, daemonHome, clientHome}) {
        std::filesystem::create_directories(directory);
        ::chmod(directory.c_str(), 0700);
    }
    const std::string socketPath = dir_ / "native";
    server_ = "unix:" + socketPath;

    // Every client of this test talks to this daemon, and none starts one.
    writeFile(dir_ / "client.conf", "autospawn = no\n");
    // These are in environ before the daemon's environment is copied from it below; the "PULSE_"
    // prefix in isClientVariable() keeps them from the daemon.
    clientEnvironment_.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", server_));
    clientEnvironment_.push_back(std::make_unique<ScopedEnv>("PULSE_RUNTIME_PATH", runtime));
    clientEnvironment_.push_back(
        std::make_unique<ScopedEnv>("PULSE_COOKIE", dir_ / "client-cookie"));
    clientEnvironment_.push_back(
        std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", dir_ / "client.conf"));
    // Leaves error_ empty, so ok() is true, and daemon_ at -1, so pause(), resume() and the
    // destructor signal nothing.
    if (setup == SoundSetup::noServer) return;

    for (char** entry = environ; *entry; ++entry) {
        if (!isClientVariable(*entry)) daemonEnvironment_.emplace_back(*entry);
    }
    daemonEnvironment_.push_back("HOME=" + daemonHome);
    daemonEnvironment_.push_back("XDG_CONFIG_HOME=" + daemonHome + "/.config");
    daemonEnvironment_.push_back("XDG_RUNTIME_DIR=" + runtime);
    daemonEnvironment_.push_back("PULSE_RUNTIME_PATH=" + runtime);
    daemonEnvironment_.push_back("PULSE_STATE_PATH=" + dir_ / "state");

    writeFile(dir_ / "config.pa", configuration(setup));
    // With --daemonize=no the forked pid stays the daemon's own, which the signals and waitpid
    // calls rely on; --exit-idle-time=-1 keeps it from quitting while no client is connected.
    daemon_ = spawn(
        {"pulseaudio", "-n", "-F", dir_ / "config.pa", "--daemonize=no", "--exit-idle-time=-1",
         "--log-target=stderr", "--realtime=no", "--high-priority=no", "--use-pid-file=no"},
        daemonEnvironment_, dir_ / "daemon.log");
    // Only a failed fork shows here. A missing pulseaudio program gives a valid pid whose process
    // exits with 127, which waitUntilServing() notices.
    if (daemon_ <= 0) {
        error_ = "pulseaudio could not be started";
        return;
    }
    if (!waitUntilServing(startTimeout)) return;

    if (setup == SoundSetup::microphone || setup == SoundSetup::mutedMicrophone ||
        setup == SoundSetup::speakerMonitor) {
        // The microphone's signal comes through a null output, which renders
        // ahead by as much latency as its clients allow: two seconds when
        // nobody asks for less. A recording client that asks for 10 ms, as a
        // desktop's level meter does, keeps it close to real time, so Wine's
        // first samples come as soon as from a real microphone.
        std::vector<std::string> keeperEnvironment;
        // Unlike the daemon, the recorder is a client: it keeps the PULSE_ variables set above,
        // which lead it to this daemon, and changes only HOME.
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("HOME=", 0) != 0) keeperEnvironment.emplace_back(*entry);
        }
        keeperEnvironment.push_back("HOME=" + clientHome);
        keeper_ = spawn({"parec", "--latency-msec=10", "--raw", "-d", "speaker.monitor"},
                        keeperEnvironment, "/dev/null");
        if (keeper_ <= 0 || !waitForRecordingClient(startTimeout))
            error_ = "the latency keeper (parec) did not connect";
    }
}

PulseDaemon::~PulseDaemon() {
    // The recorder goes first, while its server still runs. Both are stopped before the members,
    // the environment and dir_ among them, are destroyed.
    stop(keeper_);
    stop(daemon_);
}

std::string PulseDaemon::log() const { return readFile(dir_ / "daemon.log"); }

void PulseDaemon::pause() {
    // The check matters: daemon_ is -1 without a daemon, and kill() with -1 would signal every
    // process the user may signal.
    if (daemon_ > 0) ::kill(daemon_, SIGSTOP);
}

void PulseDaemon::resume() {
    if (daemon_ > 0) ::kill(daemon_, SIGCONT);
}

std::string PulseDaemon::configuration(SoundSetup setup) const {
    std::string pa;
    switch (setup) {
        case SoundSetup::microphone:
        case SoundSetup::mutedMicrophone:
            // The script runs from top to bottom, so the sink comes before the modules that name
            // it, and the source before the commands that use it.
            pa +=
                "load-module module-null-sink sink_name=speaker "
                "sink_properties=\"device.description='Test Speaker'\"\n"
                "load-module module-sine sink=speaker frequency=440\n"
                "load-module module-remap-source master=speaker.monitor source_name=microphone "
                "source_properties=\"device.description='" +
                std::string(kTestMicrophone) +
                "'\"\n"
                "set-default-source microphone\n";
            if (setup == SoundSetup::mutedMicrophone) pa += "set-source-mute microphone 1\n";
            break;
        case SoundSetup::speakerMonitor:
            pa +=
                "load-module module-null-sink sink_name=speaker "
                "sink_properties=\"device.description='Test Speaker'\"\n"
                "load-module module-sine sink=speaker frequency=440\n"
                "set-default-source speaker.monitor\n";
            break;
        case SoundSetup::sineSource:
            pa +=
                "load-module module-sine-source source_name=sine frequency=440\n"
                "set-default-source sine\n";
            break;
        case SoundSetup::silentInput:
            pa += "load-module module-null-source source_name=silence description=\"" +
                  std::string(kSilentInput) + "\"\nset-default-source silence\n";
            break;
        case SoundSetup::outputOnly:
            pa +=
                "load-module module-null-sink sink_name=speaker "
                "sink_properties=\"device.description='Test Speaker'\"\n";
            break;
        // Neither adds a device, so only the socket line follows. The constructor returns before
        // it writes a script for noServer; its label just completes the switch.
        case SoundSetup::nothing:
        case SoundSetup::noServer:
            break;
    }
    // Last, so that a server that takes connections has every module loaded.
    pa +=
        "load-module module-native-protocol-unix auth-anonymous=1 socket=" + dir_ / "native" + "\n";
    return pa;
}

pid_t PulseDaemon::spawn(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const std::string& logPath) {
    // Everything the child needs is made before fork: after it, only calls
    // that are safe there.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<std::string> entries = environment;
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // no daemon outlives a dying test
        // The death signal comes only for a parent that dies after prctl. If the test died between
        // fork and prctl, getppid() already names another process and the child ends itself. The
        // signal follows the forking thread, so the fixture belongs on a thread that outlives it.
        if (::getppid() != parent) ::_exit(127);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        const int out = logFd >= 0 ? logFd : devNull;
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    if (logFd >= 0) ::close(logFd);
    return pid;
}

bool PulseDaemon::waitUntilServing(std::chrono::milliseconds timeout) {
    const std::string socketPath = dir_ / "native";
    bool exited = false;
    const bool serving = pollUntil(
        [&] {
            if (hasExited(daemon_)) {
                exited = true;
                return true;
            }
            return canConnect(socketPath);
        },
        timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    if (exited) {
        // hasExited() has reaped the process, so its pid is forgotten before stop() or pause()
        // could signal it.
        daemon_ = -1;
        error_ = "pulseaudio exited at its start:\n" + log();
        return false;
    }
    if (!serving) error_ = "pulseaudio did not listen on " + socketPath + ":\n" + log();
    return serving;
}

bool PulseDaemon::waitForRecordingClient(std::chrono::milliseconds timeout) {
    return pollUntil(
        [&] {
            // pactl prints one line for each recording stream, so any output means that the
            // recorder is connected; a failed pactl gives no text and counts as not yet. One call
            // can itself take 10 seconds, so the wait may exceed `timeout`.
            return !outputOf({"pactl", "list", "short", "source-outputs"}, std::chrono::seconds(10))
                        .empty();
        },
        timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
}

void PulseDaemon::stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);  // a paused daemon cannot end
    ::kill(pid, SIGTERM);
    if (!pollUntil([&] { return hasExited(pid); }, std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait needs no time limit.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
}

}  // namespace tovimar::testing
