// One launcher per user and bundle: an flock(2) lock that the kernel releases
// with its holder, and a QLocalServer through which later launches hand over.
//
// The server listens in Linux's abstract socket namespace, under a short name
// made from the same hash as the lock's: a socket file in the runtime folder
// would fail for a folder path longer than a socket address holds (about 60
// bytes with the name), and nothing is left behind by a holder that crashed.
// An abstract socket has no file permissions, so both sides check that the
// other runs as the same user (SO_PEERCRED) and drop it otherwise.
//
// A request is one line, "activate" or "activate TOKEN" with the later
// launch's activation token; the answer is one line, "activated" when the
// window is in front, "not-activated" when it could not be brought forward.
// Anything else ends the connection unanswered.

#include "platform/single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {

namespace {

constexpr const char* kActivateRequest = "activate\n";
constexpr char kActivateWithTokenRequest[] = "activate ";
constexpr qint64 kTokenStart = sizeof kActivateWithTokenRequest - 1;
constexpr const char* kActivatedAnswer = "activated\n";
constexpr const char* kNotActivatedAnswer = "not-activated\n";
constexpr const char* kTokenVariable = "XDG_ACTIVATION_TOKEN";
// A request is one short line; a peer that sends more is not a launcher.
constexpr qint64 kMaxRequestBytes =
    kTokenStart + static_cast<qint64>(SingleInstance::kMaxActivationTokenBytes) + 1;
constexpr qint64 kMaxAnswerBytes = 64;
// How long a later launch tries to reach the running one, and then waits for
// its answer. The running launcher answers from its event loop, which a
// blocking step (a prefix being made) may hold for a while; the request waits
// in the socket meanwhile.
constexpr int kConnectDeadlineMs = 10000;
constexpr int kAnswerDeadlineMs = 5000;
constexpr int kRetryPauseMs = 100;
// How long the running launcher waits for its window to become active after
// its activation request, well within the later launch's wait for the
// answer, and how often it looks.
constexpr int kActivationWaitMs = 3000;
constexpr int kActivationPollMs = 20;

// An activation token is opaque to both ends: printable ASCII without
// spaces, of a bounded length. Anything else is not passed on.
bool isActivationToken(const QByteArray& token) {
    return !token.isEmpty() &&
           static_cast<std::size_t>(token.size()) <= SingleInstance::kMaxActivationTokenBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c <= '~'; });
}

// Whether windows come to the front only with an activation token: Qt's
// Wayland platforms ("wayland", "wayland-egl", ...).
bool activatesWithToken() { return QGuiApplication::platformName().startsWith("wayland"); }

// A folder only this user can enter: owned by the user, no access for group
// or others, not a link.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The folders the lock may live in, in the order they are tried: the user's
// runtime folder, <temporary folder>/tovimar-<uid>, and <state folder>/
// tovimar-locks (both made private here). A folder is used only when it is
// a private folder of this user: a folder someone else made, or one others
// may write to, is passed over and left as it is. `problems` gets why each
// one passed over was.
std::vector<std::string> lockFolders(std::vector<std::string>& problems) {
    std::vector<std::string> folders;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        if (isPrivateFolder(runtime))
            folders.emplace_back(runtime);
        else
            problems.push_back(std::string(runtime) + " is not a private folder of this user");
    }
    std::vector<std::string> made;
    const char* temporary = std::getenv("TMPDIR");
    made.push_back((temporary && temporary[0] == '/' ? std::string(temporary) : "/tmp") +
                   "/tovimar-" + std::to_string(::getuid()));
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && state[0] == '/')
        made.push_back(std::string(state) + "/tovimar-locks");
    else if (home && home[0] == '/')
        made.push_back(std::string(home) + "/.local/state/tovimar-locks");
    for (const std::string& folder : made) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            // The state folder itself may be missing.
            const std::string parent = folder.substr(0, folder.rfind('/'));
            if (errno != ENOENT || ::mkdir(parent.c_str(), 0700) != 0 ||
                ::mkdir(folder.c_str(), 0700) != 0) {
                problems.push_back("cannot make " + folder + ": " + std::strerror(errno));
                continue;
            }
        }
        if (!isPrivateFolder(folder)) {
            problems.push_back(folder + " is not a private folder of this user");
            continue;
        }
        folders.push_back(folder);
    }
    return folders;
}

// A name nobody can guess: the hand-over socket's random part.
std::string randomPart() {
    unsigned char bytes[16] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        static_cast<void>(n);
        ::close(fd);
    }
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex().toStdString();
}

// The content of a file of this user's, not a link, at most a short line.
std::optional<std::string> readOwnFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    char text[128] = {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 022) == 0)
        n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string content(text, static_cast<std::size_t>(n));
    while (!content.empty() && content.back() == '\n') content.pop_back();
    return content;
}

// Whether the process at the other end of the connected local socket `fd`
// runs as this user.
bool peerIsThisUser(qintptr fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    return fd >= 0 &&
           ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) ==
               0 &&
           credentials.uid == ::getuid();
}

long processIn(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

struct SingleInstance::Impl {
    std::string bundlePath;
    std::string base;  // the folder and the name, without extension
    std::string name;  // the hand-over socket's abstract name
    int lockFd = -1;
    std::unique_ptr<QLocalServer> server;
    std::function<void()> activate;
    std::function<void(bool)> answered;
    // Requests that came before there was anything to activate, each with
    // its activation token.
    std::vector<std::pair<QPointer<QLocalSocket>, QByteArray>> waiting;

    std::string lock() const { return base + ".lock"; }
    // Beside the lock: the holder's socket name, which later launches read.
    std::string socketNameFile() const { return base + ".socket"; }
    QString socket() const { return QString::fromStdString(name); }

    // True when this process now holds the lock.
    bool tryLock(std::string& problem) {
        const int fd = ::open(lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            problem = "cannot open " + lock() + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        // The holder's process id, for the messages of later launches.
        const std::string pid = std::to_string(::getpid()) + "\n";
        const bool recorded = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) ==
                                                             static_cast<ssize_t>(pid.size());
        // Without it only the messages of later launches lack the number.
        static_cast<void>(recorded);
        lockFd = fd;
        return true;
    }

    // Takes later launches' requests. Only the lock's holder listens under
    // the name; an abstract socket goes with the process that listens.
    // The name has a random part, written beside the lock (in a folder only
    // this user can write), so that nobody else can take it first.
    void listen(const std::string& hashName, std::string& problem) {
        name = hashName + "-" + randomPart();
        server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        if (!server->listen(socket())) {
            problem =
                "later launches cannot reach this one: " + server->errorString().toStdString();
            return;
        }
        const std::string written = socketNameFile() + ".new";
        const int fd =
            ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        const std::string line = name + "\n";
        const bool ok =
            fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (fd >= 0) ::close(fd);
        if (!ok || ::rename(written.c_str(), socketNameFile().c_str()) != 0) {
            ::unlink(written.c_str());
            problem = "later launches cannot reach this one: cannot write " + socketNameFile();
        }
        QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] {
            while (QLocalSocket* peer = server->nextPendingConnection()) take(peer);
        });
    }

    void take(QLocalSocket* peer) {
        if (!peerIsThisUser(peer->socketDescriptor())) {
            peer->abort();
            peer->deleteLater();
            return;
        }
        // Whatever a peer sends beyond one request stays in the system's
        // buffer.
        peer->setReadBufferSize(kMaxRequestBytes + 1);
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] { read(peer); });
        // A request written before the connection was taken is there already.
        if (peer->bytesAvailable() > 0) read(peer);
    }

    void read(QLocalSocket* peer) {
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() > kMaxRequestBytes) peer->abort();
            return;
        }
        // A longer line is cut, and its rest is no request.
        const QByteArray request = peer->readLine(kMaxRequestBytes + 1);
        QByteArray token;
        if (request.size() > kMaxRequestBytes || !request.endsWith('\n')) {
            peer->abort();
            return;
        }
        if (request.startsWith(kActivateWithTokenRequest)) {
            token = request.mid(kTokenStart, request.size() - kTokenStart - 1);
            if (!isActivationToken(token)) {
                peer->abort();
                return;
            }
        } else if (request != kActivateRequest) {
            peer->abort();
            return;
        }
        // One request a connection.
        QObject::disconnect(peer, &QLocalSocket::readyRead, peer, nullptr);
        if (!activate) {
            waiting.emplace_back(peer, token);
            return;
        }
        answer(peer, token);
    }

    void answer(QLocalSocket* peer, const QByteArray& token) {
        if (!activatesWithToken()) {
            activate();
            reply(peer, true);
            return;
        }
        // The compositor does not say whether it takes the request: the
        // window is in front once it is active.
        auto inFront = [] { return QGuiApplication::focusWindow() != nullptr; };
        if (token.isEmpty() || inFront()) {
            reply(peer, inFront());
            return;
        }
        // Qt's activation request takes the token from the environment; a
        // token it did not use is no child's.
        qputenv(kTokenVariable, token);
        activate();
        qunsetenv(kTokenVariable);
        const QDeadlineTimer deadline(kActivationWaitMs);
        auto* poll = new QTimer(peer);
        poll->setInterval(kActivationPollMs);
        QObject::connect(poll, &QTimer::timeout, peer, [this, peer, poll, deadline, inFront] {
            const bool active = inFront();
            if (!active && !deadline.hasExpired()) return;
            poll->stop();
            poll->deleteLater();
            reply(peer, active);
        });
        poll->start();
    }

    void reply(QLocalSocket* peer, bool inFront) {
        if (answered) answered(inFront);
        peer->write(inFront ? kActivatedAnswer : kNotActivatedAnswer);
        peer->flush();
        peer->disconnectFromServer();
    }

    // Asks the lock's holder to come to the front, with `token` when it is
    // not empty. Nothing when it could not be reached before the deadline.
    std::optional<Claim::Answer> handOver(const QDeadlineTimer& deadline, const QByteArray& token) {
        // The name the holder wrote; none yet while it is about to listen.
        const std::optional<std::string> written = readOwnFile(socketNameFile());
        if (!written || written->empty()) return std::nullopt;
        name = *written;
        QLocalSocket peer;
        peer.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        peer.connectToServer(socket());
        const int wait = static_cast<int>(std::min<qint64>(deadline.remainingTime(), 500));
        if (!peer.waitForConnected(std::max(wait, 1))) return std::nullopt;
        // Another user's listener under the name is not the lock's holder.
        if (!peerIsThisUser(peer.socketDescriptor())) return std::nullopt;
        peer.write(token.isEmpty() ? QByteArray(kActivateRequest)
                                   : kActivateWithTokenRequest + token + '\n');
        if (!peer.waitForBytesWritten(kAnswerDeadlineMs)) return std::nullopt;
        Claim::Answer answer = Claim::Answer::none;
        QDeadlineTimer answerDeadline(kAnswerDeadlineMs);
        while (!answerDeadline.hasExpired()) {
            if (peer.canReadLine()) {
                const QByteArray line = peer.readLine(kMaxAnswerBytes);
                if (line == kActivatedAnswer) answer = Claim::Answer::inFront;
                if (line == kNotActivatedAnswer) answer = Claim::Answer::notInFront;
                break;
            }
            if (!peer.waitForReadyRead(static_cast<int>(answerDeadline.remainingTime()))) break;
        }
        return answer;
    }
};

SingleInstance::SingleInstance(std::string bundlePath) : impl_(std::make_unique<Impl>()) {
    impl_->bundlePath = std::move(bundlePath);
}

SingleInstance::~SingleInstance() {
    impl_->server.reset();
    if (impl_->lockFd >= 0) {
        // The name goes with the listener; the lock stays for the next one.
        ::unlink(impl_->socketNameFile().c_str());
        ::close(impl_->lockFd);
    }
}

std::string SingleInstance::lockPath() const { return impl_->lock(); }

SingleInstance::Claim SingleInstance::claim(bool handOver) {
    Claim claim;
    std::vector<std::string> passedOver;
    const std::vector<std::string> folders = lockFolders(passedOver);
    const std::string key = std::to_string(::getuid()) + '\0' + impl_->bundlePath;
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray(key.data(), static_cast<qsizetype>(key.size())),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    const std::string hashName = "tovimar-" + hash.toStdString();

    // The first folder where the lock can be opened decides; every launch of
    // this user and environment finds the same one.
    std::string problem;
    std::size_t chosen = 0;
    for (; chosen < folders.size(); ++chosen) {
        impl_->base = folders[chosen] + "/" + hashName;
        problem.clear();
        const int fd =
            ::open(impl_->lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        passedOver.push_back("cannot open " + impl_->lock() + ": " + std::strerror(errno));
    }
    if (chosen == folders.size()) {
        for (const std::string& reason : passedOver)
            claim.problem += (claim.problem.empty() ? "" : "; ") + reason;
        if (claim.problem.empty()) claim.problem = "no folder for the lock";
        return claim;
    }

    // The desktop's activation token for this launch, handed over with the
    // request; one that is not a token is not passed on.
    QByteArray token = qgetenv(kTokenVariable);
    if (!isActivationToken(token)) token.clear();
    const QDeadlineTimer deadline(kConnectDeadlineMs);
    for (;;) {
        if (impl_->tryLock(problem)) {
            claim.outcome = Outcome::first;
            impl_->listen(hashName, claim.problem);
            return claim;
        }
        if (!problem.empty()) {
            claim.problem = problem;
            return claim;
        }
        claim.otherProcess = processIn(impl_->lock());
        if (!handOver) {
            claim.outcome = Outcome::otherRunning;
            return claim;
        }
        if (const std::optional<Claim::Answer> answer = impl_->handOver(deadline, token)) {
            claim.outcome = Outcome::handedOver;
            claim.answer = *answer;
            // The token was this launch's, and is the other one's now.
            qunsetenv(kTokenVariable);
            return claim;
        }
        if (deadline.hasExpired()) {
            claim.outcome = Outcome::otherUnanswered;
            return claim;
        }
        // The holder is between taking the lock and listening, or ending;
        // the next round finds it listening or the lock free.
        QThread::msleep(kRetryPauseMs);
    }
}

void SingleInstance::onHandOver(std::function<void()> activate,
                                std::function<void(bool inFront)> answered) {
    impl_->activate = std::move(activate);
    impl_->answered = std::move(answered);
    if (!impl_->activate) return;
    auto waiting = std::move(impl_->waiting);
    impl_->waiting.clear();
    for (const auto& [peer, token] : waiting) {
        if (peer) impl_->answer(peer, token);
    }
}

}  // namespace tovimar
