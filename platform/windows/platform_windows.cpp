#include "platform/platform.h"

#include <QtCore/QFileInfo>

#include <windows.h>

#include <string>

namespace quib::platform {

namespace {
// An object of this library: VirtualQuery gives the allocation base of the module holding it.
const char libraryAnchor = 0;
}

QString libraryFilePath()
{
    MEMORY_BASIC_INFORMATION mbi {};
    if (VirtualQuery(&libraryAnchor, &mbi, sizeof(mbi)) == 0)
        return QString();
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(mbi.AllocationBase), buffer, MAX_PATH);
    if (n == 0)
        return QString();
    return QString::fromWCharArray(buffer, static_cast<int>(n));
}

quint32 lastSystemError()
{
    return static_cast<quint32>(GetLastError());
}

void setLastSystemError(quint32 code)
{
    SetLastError(static_cast<DWORD>(code));
}

void sleepMs(unsigned long ms)
{
    Sleep(static_cast<DWORD>(ms));
}

qint64 appendToPrivateFile(const QString& path, const QByteArray& data, bool* nameTaken)
{
    if (nameTaken)
        *nameTaken = false;
    const DWORD saved = GetLastError();
    qint64 size = -1;
    // The temporary directory is per user on Windows; the default DACL keeps the file private.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info {};
        const bool link = !GetFileInformationByHandle(h, &info)
                          || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (link && nameTaken)
            *nameTaken = true;
        if (!link) {
            DWORD written = 0;
            WriteFile(h, data.constData(), static_cast<DWORD>(data.size()), &written, nullptr);
            LARGE_INTEGER li {};
            if (GetFileSizeEx(h, &li))
                size = li.QuadPart;
        }
        CloseHandle(h);
    }
    SetLastError(saved);
    return size;
}

QString userFileTag()
{
    wchar_t buffer[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(buffer, &size) || size == 0)
        return QStringLiteral("user");
    return QString::fromWCharArray(buffer, static_cast<int>(size - 1));
}

bool createPrivateFile(const QString& path)
{
    // The temporary folder is the user's own; its default DACL keeps the file private.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE, 0,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

bool openRegularFileForReading(QFile& file, const QString& path)
{
    if (file.isOpen())
        file.close();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}

bool openOutputFile(QFile& file, const QString& path, QIODevice::OpenMode mode, bool* created)
{
    if (created)
        *created = false;
    if (file.isOpen())
        file.close();
    const QFileInfo info(path);
    if (path.isEmpty() || (info.exists() && !info.isFile()))
        return false;
    const bool existed = info.exists();
    file.setFileName(path);
    if (!file.open(mode | QIODevice::ReadWrite))
        return false;
    if (created)
        *created = !existed;
    return true;
}

bool processRuns(qint64 pid)
{
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return false;
    const DWORD saved = GetLastError();
    bool runs = true;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                           static_cast<DWORD>(pid));
    if (h != nullptr) {
        runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
        CloseHandle(h);
    } else {
        // No such process; access denied means it runs under another account.
        runs = GetLastError() != ERROR_INVALID_PARAMETER;
    }
    SetLastError(saved);
    return runs;
}

bool removeOwnFile(const QString& path)
{
    const DWORD saved = GetLastError();
    const std::wstring name = path.toStdWString();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // A file another account owns cannot be deleted by this one in the temporary directory.
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    const bool removed = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & notPlain)
                         && DeleteFileW(name.c_str());
    SetLastError(saved);
    return removed;
}

} // namespace quib::platform
