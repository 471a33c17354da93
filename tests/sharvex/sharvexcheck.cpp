// sharvexcheck: the shared-image rules across two real processes, without Qt or GoogleTest, so
// that the same program runs on Linux and, built with MinGW-w64, on Windows (or under Wine).
// Run without arguments it runs every case and prints "ok NAME" or "FAIL NAME: why"; exit 0
// when all pass. The other process of a case is this program again:
//
//   sharvexcheck peer write NAME BYTES SEED [--stop-after N] [--hold] [--zero-copy]
//       announces BYTES, writes the test stream in 64 KiB calls; with --stop-after stops the
//       share after N bytes; with --hold sleeps once it has written (to be killed); with
//       --zero-copy fills the ring in place (ReserveShare, CommitShare of odd lengths). Prints
//       "wrote N result R" and exits 0 when every byte went in.
//   sharvexcheck peer read NAME BYTES SEED [--stop-after N]
//       reads until a result of 0 or less and checks every byte; exit 0 when exactly BYTES came
//       in order and the result was 0; exit 4 when the result was SharvexStopped.

#include "sharvex/sharvexfile.h"
#include "pattern.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr int kBlock = 65536;
constexpr int kWaitMs = 20000;

using sharvextest::fillPattern;
using sharvextest::PatternChecker;

struct Share {
    ISharvexFile* file = ISharvexFile::CreateInstance();
    ~Share() { ISharvexFile::Release(file); }
    ISharvexFile* operator->() const { return file; }
};

unsigned long processNumber()
{
#if defined(_WIN32)
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

std::string uniqueName()
{
    static int counter = 0;
    return "burn" + std::to_string(processNumber() * 100 + static_cast<unsigned long>(counter++))
        + ".txt.xxx_mem";
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- the other process -------------------------------------------------------------------

class Peer
{
public:
    Peer(const std::string& self, const std::vector<std::string>& arguments)
    {
#if defined(_WIN32)
        std::string line = "\"" + self + "\" peer";
        for (const std::string& a : arguments)
            line += " " + a;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        m_started = ::CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &m_info)
            != 0;
#else
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(self.c_str()));
            argv.push_back(const_cast<char*>("peer"));
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(self.c_str(), argv.data());
            ::_exit(127);
        }
        m_started = m_pid > 0;
#endif
    }
    ~Peer()
    {
        if (m_started && !m_ended) {
            kill();
            wait(kWaitMs);
        }
#if defined(_WIN32)
        if (m_started) {
            ::CloseHandle(m_info.hProcess);
            ::CloseHandle(m_info.hThread);
        }
#endif
    }
    bool started() const { return m_started; }
    void kill()
    {
#if defined(_WIN32)
        ::TerminateProcess(m_info.hProcess, 99);
#else
        ::kill(m_pid, SIGKILL);
#endif
    }
    // The exit code, or -1 when the process did not end within `ms`.
    int wait(int ms)
    {
        if (m_ended)
            return m_code;
#if defined(_WIN32)
        if (::WaitForSingleObject(m_info.hProcess, DWORD(ms)) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(m_info.hProcess, &code);
        m_code = int(code);
#else
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            sleepMs(5);
        }
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
        m_ended = true;
        return m_code;
    }

private:
    bool m_started = false;
    bool m_ended = false;
    int m_code = -1;
#if defined(_WIN32)
    PROCESS_INFORMATION m_info{};
#else
    pid_t m_pid = -1;
#endif
};

long long optionValue(const std::vector<std::string>& a, const char* name, long long fallback)
{
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == name)
            return std::atoll(a[i + 1].c_str());
    return fallback;
}

bool hasOption(const std::vector<std::string>& a, const char* name)
{
    for (const std::string& s : a)
        if (s == name)
            return true;
    return false;
}

int runPeer(const std::vector<std::string>& a)
{
    if (a.size() < 4)
        return 2;
    const std::string& role = a[0];
    const long long bytes = std::atoll(a[2].c_str());
    const uint64_t seed = std::strtoull(a[3].c_str(), nullptr, 10);
    const long long stopAfter = optionValue(a, "--stop-after", -1);
    Share share;
    if (!share->OpenShare(a[1].c_str()))
        return 3;
    std::vector<char> buffer(kBlock);
    long long done = 0;
    int result = 0;
    if (role == "write") {
        share->SetShareSize(bytes);
        while (done < bytes) {
            if (stopAfter >= 0 && done >= stopAfter) {
                share->StopShare();
                result = SharvexStopped;
                break;
            }
            if (hasOption(a, "--zero-copy")) {
                char* span = nullptr;
                result = share->ReserveShare(&span, 1);
                if (result <= 0)
                    break;
                // Part of the span only, so that commits end at every offset of the ring.
                const int n = result > 1 ? result - int(done % 1009) % (result / 2) : result;
                fillPattern(seed, uint64_t(done), span, size_t(n));
                result = share->CommitShare(n);
                if (result < 0)
                    break;
                done += n;
                continue;
            }
            const int n = int(std::min<long long>(kBlock, bytes - done));
            fillPattern(seed, uint64_t(done), buffer.data(), size_t(n));
            result = share->WriteShare(buffer.data(), n, 1);
            if (result <= 0)
                break;
            done += result;
        }
        std::printf("wrote %lld result %d\n", done, result);
        std::fflush(stdout);
        if (hasOption(a, "--hold"))
            for (;;)
                sleepMs(1000);
        return done == bytes ? 0 : (result == SharvexStopped ? 4 : 1);
    }
    if (role == "read") {
        PatternChecker checker(seed);
        for (;;) {
            if (stopAfter >= 0 && done >= stopAfter) {
                share->StopShare();
                result = SharvexStopped;
                break;
            }
            result = share->ReadShare(buffer.data(), kBlock, 1);
            if (result <= 0)
                break;
            if (!checker.matches(uint64_t(done), buffer.data(), size_t(result)))
                return 5;
            done += result;
        }
        std::printf("read %lld result %d\n", done, result);
        std::fflush(stdout);
        if (result == SharvexStopped)
            return 4;
        return done == bytes && result == 0 ? 0 : 1;
    }
    return 2;
}

// ---- the cases ---------------------------------------------------------------------------

std::string g_self;
int g_failures = 0;

#define CHECK(condition, why)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            failure = std::string(why) + " (" #condition ")";                                  \
            return;                                                                            \
        }                                                                                      \
    } while (0)

void runCase(const char* name, const std::function<void(std::string&)>& body)
{
    std::string failure;
    body(failure);
    if (failure.empty()) {
        std::printf("ok %s\n", name);
    } else {
        std::printf("FAIL %s: %s\n", name, failure.c_str());
        ++g_failures;
    }
    std::fflush(stdout);
}

// Reads the whole stream in this process, from `offset` on (the bytes before it were read
// already); the result of the last read in `*last`.
long long readAll(ISharvexFile* share, uint64_t seed, int* last, bool* pattern,
                  uint64_t offset = 0)
{
    PatternChecker checker(seed);
    std::vector<char> buffer(kBlock);
    long long done = static_cast<long long>(offset);
    *pattern = true;
    for (;;) {
        *last = share->ReadShare(buffer.data(), kBlock, 1);
        if (*last <= 0)
            return done;
        if (!checker.matches(uint64_t(done), buffer.data(), size_t(*last)))
            *pattern = false;
        done += *last;
    }
}

void ringAcrossProcesses(std::string& failure)
{
    // 8 MiB through a 64 KiB ring: the ring wraps 128 times.
    const long long bytes = 8LL << 20;
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 65536), "create");
    Peer writer(g_self, { "write", name, std::to_string(bytes), "7" });
    CHECK(writer.started(), "start the writer");
    int last = 0;
    bool pattern = false;
    const long long got = readAll(share.file, 7, &last, &pattern);
    CHECK(got == bytes, "every byte arrives");
    CHECK(last == 0, "the end of a complete image reads 0");
    CHECK(pattern, "the bytes arrive in order");
    CHECK(share->GetShareSize() == bytes, "the announced size is seen");
    CHECK(writer.wait(kWaitMs) == 0, "the writer ends well");
}

// The zero-copy pair across processes: the writer fills the ring in place, this side reads
// the spans where they lie, consuming them in two parts.
void zeroCopyAcrossProcesses(std::string& failure)
{
    const long long bytes = 8LL << 20;
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 65536), "create");
    Peer writer(g_self, { "write", name, std::to_string(bytes), "11", "--zero-copy" });
    CHECK(writer.started(), "start the writer");
    PatternChecker checker(11);
    long long done = 0;
    bool pattern = true;
    int last = 0;
    for (;;) {
        const char* span = nullptr;
        last = share->PeekShare(&span, 1);
        if (last <= 0)
            break;
        pattern = pattern && checker.matches(uint64_t(done), span, size_t(last));
        const int first = last / 3;
        CHECK(share->ConsumeShare(first) == 0 && share->ConsumeShare(last - first) == 0,
              "the span is consumed in parts");
        done += last;
    }
    CHECK(done == bytes, "every byte arrives");
    CHECK(last == 0, "the end of a complete image peeks 0");
    CHECK(pattern, "the bytes arrive in order");
    CHECK(writer.wait(kWaitMs) == 0, "the writer ends well");
}

void endOfStreamWithoutSize(std::string& failure)
{
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 0), "create");
    std::thread writer([&] {
        Share w;
        if (!w->OpenShare(name.c_str()))
            return;
        std::vector<char> buffer(1000);
        fillPattern(3, 0, buffer.data(), buffer.size());
        w->WriteShare(buffer.data(), int(buffer.size()), 1);
        w->FinishShare();
    });
    int last = 0;
    bool pattern = false;
    const long long got = readAll(share.file, 3, &last, &pattern);
    writer.join();
    CHECK(got == 1000 && last == 0 && pattern, "a finished image ends with 0 after its bytes");
}

void stopFromTheWriter(std::string& failure)
{
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 65536), "create");
    Peer writer(g_self, { "write", name, std::to_string(4 << 20), "5", "--stop-after", "1048576" });
    int last = 0;
    bool pattern = false;
    const long long got = readAll(share.file, 5, &last, &pattern);
    CHECK(last == SharvexStopped, "the reader sees the writer's stop");
    CHECK(got <= (1 << 20) && pattern, "no byte after the stop, and those in order");
    CHECK(writer.wait(kWaitMs) == 4, "the writer ends");
}

void stopFromTheReader(std::string& failure)
{
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 65536), "create");
    Peer reader(g_self, { "read", name, std::to_string(64 << 20), "9", "--stop-after", "524288" });
    std::vector<char> buffer(kBlock);
    share->SetShareSize(64 << 20);
    long long done = 0;
    int result = 0;
    while (done < (64 << 20)) {
        fillPattern(9, uint64_t(done), buffer.data(), buffer.size());
        result = share->WriteShare(buffer.data(), kBlock, 1);
        if (result <= 0)
            break;
        done += result;
    }
    CHECK(result == SharvexStopped, "a blocked writer wakes with the reader's stop");
    CHECK(reader.wait(kWaitMs) == 4, "the reader ends");
}

void killedWriter(std::string& failure)
{
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 65536), "create");
    // The writer fills the ring and blocks; it is killed before the image is complete, once it
    // has written (a creator whose writer has not written yet waits for one that may still
    // come, so the first bytes are read before the kill).
    Peer writer(g_self, { "write", name, std::to_string(16 << 20), "11" });
    std::vector<char> first(kBlock);
    const int got = share->ReadShare(first.data(), kBlock, 1);
    CHECK(got > 0, "the writer wrote");
    PatternChecker checker(11);
    CHECK(checker.matches(0, first.data(), size_t(got)), "its first bytes arrive in order");
    CHECK(share->GetShareSize() == (16 << 20), "the writer announced its size");
    writer.kill();
    CHECK(writer.wait(kWaitMs) != -1, "the writer is gone");
    const auto start = std::chrono::steady_clock::now();
    int last = 0;
    bool pattern = false;
    readAll(share.file, 11, &last, &pattern, uint64_t(got));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - start).count();
    CHECK(last == SharvexPeerLost, "the reader learns that its writer died");
    CHECK(pattern, "the bytes before the death arrive in order");
    CHECK(seconds < 10, "promptly");
}

void killedReader(std::string& failure)
{
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 65536), "create");
    Peer reader(g_self, { "read", name, std::to_string(16 << 20), "13", "--stop-after",
                          "999999999" });
    std::vector<char> buffer(kBlock);
    share->SetShareSize(16 << 20);
    long long done = 0;
    int result = 0;
    bool killed = false;
    while (done < (16 << 20)) {
        fillPattern(13, uint64_t(done), buffer.data(), buffer.size());
        result = share->WriteShare(buffer.data(), kBlock, 1);
        if (result <= 0)
            break;
        done += result;
        if (!killed && done >= (1 << 20)) {
            reader.kill();
            killed = true;
        }
    }
    CHECK(killed, "the reader was killed midway");
    CHECK(result == SharvexPeerLost, "the writer learns that its reader died");
}

void nameGoesWithTheLastObject(std::string& failure)
{
    const std::string name = uniqueName();
    {
        Share share;
        CHECK(share->CreateShare(name.c_str(), 0), "create");
        Share second;
        CHECK(!second->CreateShare(name.c_str(), 0), "a name in use is refused");
        CHECK(second->OpenShare(name.c_str()), "an existing share opens");
    }
    Share later;
    CHECK(!later->OpenShare(name.c_str()), "nothing is left once every object closed");
    CHECK(later->CreateShare(name.c_str(), 0), "the name is free again");
}

void ownerOnly(std::string& failure)
{
    const std::string name = uniqueName();
    Share share;
    CHECK(share->CreateShare(name.c_str(), 0), "create");
#if defined(_WIN32)
    // The mapping's DACL is protected and holds one entry: the current user.
    std::wstring wide = L"Local\\sharvex.";
    for (char c : name)
        wide += wchar_t(c);
    HANDLE mapping = ::OpenFileMappingW(READ_CONTROL, FALSE, wide.c_str());
    CHECK(mapping != nullptr, "the mapping is named as documented");
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = ::GetSecurityInfo(mapping, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &dacl, nullptr, &descriptor);
    ::CloseHandle(mapping);
    CHECK(got == ERROR_SUCCESS && dacl != nullptr, "the mapping has a DACL");
    const DWORD entries = dacl->AceCount;
    ACCESS_ALLOWED_ACE* ace = nullptr;
    const bool first = entries == 1 && ::GetAce(dacl, 0, reinterpret_cast<void**>(&ace));
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    char user[256];
    DWORD length = sizeof user;
    const bool haveUser = token && ::GetTokenInformation(token, TokenUser, user, length, &length);
    const bool same = first && haveUser && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE
        && ::EqualSid(reinterpret_cast<PSID>(&ace->SidStart),
                      reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    if (token)
        ::CloseHandle(token);
    ::LocalFree(descriptor);
    CHECK(entries == 1, "one access entry");
    CHECK(same, "for the current user alone");
#else
    struct stat info {};
    CHECK(::stat(("/dev/shm/" + name).c_str(), &info) == 0, "the share is in /dev/shm");
    CHECK((info.st_mode & 0777) == 0600, "owner-only");
#endif
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "peer")
        return runPeer(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
#if defined(_WIN32)
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    g_self = self;
#else
    g_self = "/proc/self/exe";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        g_self.assign(self, size_t(n));
#endif
    runCase("RingAcrossProcesses", ringAcrossProcesses);
    runCase("ZeroCopyAcrossProcesses", zeroCopyAcrossProcesses);
    runCase("EndOfStreamWithoutSize", endOfStreamWithoutSize);
    runCase("StopFromTheWriter", stopFromTheWriter);
    runCase("StopFromTheReader", stopFromTheReader);
    runCase("KilledWriter", killedWriter);
    runCase("KilledReader", killedReader);
    runCase("NameGoesWithTheLastObject", nameGoesWithTheLastObject);
    runCase("OwnerOnly", ownerOnly);
    std::printf("%s\n", g_failures == 0 ? "all passed" : "failures");
    return g_failures == 0 ? 0 : 1;
}
