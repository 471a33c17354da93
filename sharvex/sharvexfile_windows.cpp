// Shares on Windows: a named file mapping backed by the paging file, a named mutex (a holder
// that died leaves it abandoned, which the next taker accepts) and two auto-reset events, all
// in the session's Local\ namespace, owned by the current user and open to that user alone.
// Named objects disappear with their last handle, so nothing is ever left behind.

#include "sharvex/sharvexos.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>

namespace sharvex {
namespace {

constexpr size_t kMaxObjectName = 320;

// "Local\sharvex." + name + suffix as a wide string; false when it does not fit or the name is
// not valid UTF-8.
bool objectName(const char* name, const wchar_t* suffix, wchar_t* out, size_t outLength)
{
    const wchar_t prefix[] = L"Local\\sharvex.";
    const size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    if (outLength <= prefixLength)
        return false;
    std::wmemcpy(out, prefix, prefixLength);
    const int converted = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1,
                                                out + prefixLength,
                                                int(outLength - prefixLength));
    if (converted <= 0)
        return false;
    const size_t used = prefixLength + size_t(converted) - 1;
    const size_t suffixLength = std::wcslen(suffix);
    if (used + suffixLength + 1 > outLength)
        return false;
    std::wmemcpy(out + used, suffix, suffixLength + 1);
    return true;
}

// The current user's SID, allocated with LocalAlloc; null on failure.
PSID currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD length = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    PSID copy = nullptr;
    void* buffer = length ? ::LocalAlloc(LPTR, length) : nullptr;
    if (buffer && ::GetTokenInformation(token, TokenUser, buffer, length, &length)) {
        PSID sid = static_cast<TOKEN_USER*>(buffer)->User.Sid;
        const DWORD sidLength = ::GetLengthSid(sid);
        copy = ::LocalAlloc(LPTR, sidLength);
        if (copy && !::CopySid(sidLength, copy, sid)) {
            ::LocalFree(copy);
            copy = nullptr;
        }
    }
    if (buffer)
        ::LocalFree(buffer);
    ::CloseHandle(token);
    return copy;
}

// A security descriptor that makes the current user the owner and grants only that user access;
// free with LocalFree. Null on failure.
PSECURITY_DESCRIPTOR ownerOnlyDescriptor()
{
    PSID sid = currentUserSid();
    if (!sid)
        return nullptr;
    wchar_t* sidText = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertSidToStringSidW(sid, &sidText)) {
        wchar_t sddl[256];
        if (std::swprintf(sddl, sizeof sddl / sizeof sddl[0], L"O:%lsD:P(A;;GA;;;%ls)", sidText,
                          sidText) > 0)
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr);
        ::LocalFree(sidText);
    }
    ::LocalFree(sid);
    return descriptor;
}

// Whether the kernel object's owner is the current user.
bool ownedByCurrentUser(HANDLE object)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    PSID self = currentUserSid();
    const bool same = self && owner && ::EqualSid(owner, self);
    if (self)
        ::LocalFree(self);
    ::LocalFree(descriptor);
    return same;
}

uint64_t creationTime(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void closeHandle(void*& handle)
{
    if (handle)
        ::CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

} // namespace

ProcessId currentProcess()
{
    ProcessId self;
    self.pid = ::GetCurrentProcessId();
    self.startTime = creationTime(::GetCurrentProcess());
    return self;
}

bool processAlive(const ProcessId& process)
{
    if (process.pid == 0)
        return false;
    HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                  process.pid);
    if (!handle)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    bool alive = ::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    if (alive && process.startTime != 0)
        alive = creationTime(handle) == process.startTime;
    ::CloseHandle(handle);
    return alive;
}

unsigned processorCount()
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1;
}

Segment::CreateResult Segment::create(const char* name, size_t bytes)
{
    close();
    wchar_t mappingName[kMaxObjectName], lockName[kMaxObjectName];
    wchar_t readableName[kMaxObjectName], writableName[kMaxObjectName];
    if (!objectName(name, L"", mappingName, kMaxObjectName)
        || !objectName(name, L".lock", lockName, kMaxObjectName)
        || !objectName(name, L".readable", readableName, kMaxObjectName)
        || !objectName(name, L".writable", writableName, kMaxObjectName))
        return CreateResult::Failed;
    PSECURITY_DESCRIPTOR descriptor = ownerOnlyDescriptor();
    if (!descriptor)
        return CreateResult::Failed;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const uint64_t size = bytes;
    HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes,
                                          PAGE_READWRITE | SEC_COMMIT, DWORD(size >> 32),
                                          DWORD(size & 0xffffffffu), mappingName);
    if (mapping && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mapping);
        ::LocalFree(descriptor);
        return CreateResult::NameTaken;
    }
    CreateResult result = CreateResult::Failed;
    if (mapping) {
        m_mapping = mapping;
        // Objects that exist already belong to someone else: refuse them.
        m_mutex = ::CreateMutexW(&attributes, FALSE, lockName);
        const bool mutexNew = m_mutex && ::GetLastError() != ERROR_ALREADY_EXISTS;
        m_readable = ::CreateEventW(&attributes, FALSE, FALSE, readableName);
        const bool readableNew = m_readable && ::GetLastError() != ERROR_ALREADY_EXISTS;
        m_writable = ::CreateEventW(&attributes, FALSE, FALSE, writableName);
        const bool writableNew = m_writable && ::GetLastError() != ERROR_ALREADY_EXISTS;
        void* base = (mutexNew && readableNew && writableNew)
            ? ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes)
            : nullptr;
        if (base) {
            m_base = static_cast<char*>(base);
            m_bytes = bytes;
            result = CreateResult::Created;
        }
    }
    ::LocalFree(descriptor);
    if (result != CreateResult::Created)
        close();
    return result;
}

bool Segment::initSync()
{
    return true;  // the named objects exist since create()
}

bool Segment::open(const char* name, bool* pending)
{
    close();
    if (pending)
        *pending = false;
    wchar_t mappingName[kMaxObjectName], lockName[kMaxObjectName];
    wchar_t readableName[kMaxObjectName], writableName[kMaxObjectName];
    if (!objectName(name, L"", mappingName, kMaxObjectName)
        || !objectName(name, L".lock", lockName, kMaxObjectName)
        || !objectName(name, L".readable", readableName, kMaxObjectName)
        || !objectName(name, L".writable", writableName, kMaxObjectName))
        return false;
    // READ_CONTROL: the owner check reads the object's security descriptor.
    m_mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE,
                                   mappingName);
    if (!m_mapping || !ownedByCurrentUser(m_mapping)) {
        close();
        return false;
    }
    m_mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, lockName);
    m_readable = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, readableName);
    m_writable = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, writableName);
    if (!m_mutex || !m_readable || !m_writable) {
        close();
        if (pending)
            *pending = true;  // the creator is still making them
        return false;
    }
    void* base = ::MapViewOfFile(m_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    MEMORY_BASIC_INFORMATION region;
    if (!base || ::VirtualQuery(base, &region, sizeof region) == 0
        || region.RegionSize < kHeaderBytes) {
        if (base)
            ::UnmapViewOfFile(base);
        close();
        return false;
    }
    m_base = static_cast<char*>(base);
    m_bytes = region.RegionSize;
    return true;
}

void Segment::close()
{
    if (m_base)
        ::UnmapViewOfFile(m_base);
    m_base = nullptr;
    m_bytes = 0;
    closeHandle(m_writable);
    closeHandle(m_readable);
    closeHandle(m_mutex);
    closeHandle(m_mapping);
}

void Segment::removeName()
{
}

bool Segment::leftoversPossible()
{
    return false;
}

void Segment::forEachName(void (*)(const char*, void*), void*)
{
    // Named mappings end with their last handle: nothing is ever left to list.
}

bool Segment::lock()
{
    const DWORD result = ::WaitForSingleObject(static_cast<HANDLE>(m_mutex), INFINITE);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void Segment::unlock()
{
    ::ReleaseMutex(static_cast<HANDLE>(m_mutex));
}

bool Segment::wait(Side side, int ms)
{
    // An auto-reset event stays set until a waiter takes it, so a wake between the release of
    // the mutex and the wait is not lost.
    unlock();
    ::WaitForSingleObject(static_cast<HANDLE>(side == Side::Reader ? m_readable : m_writable),
                          DWORD(ms));
    return lock();
}

void Segment::wake(Side side)
{
    ::SetEvent(static_cast<HANDLE>(side == Side::Reader ? m_readable : m_writable));
}

void Segment::sleepMs(int ms)
{
    ::Sleep(DWORD(ms));
}

} // namespace sharvex
