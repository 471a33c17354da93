// Fuzz target over one image format: the input becomes the image (nrg, cdi, dmg, bin) or the
// sheet beside a fixed raw data file (cue, ccd, mds, b6t); it is opened through the library's entry
// points and read with seeks, at most 8 MiB per input.

#include "imagewriters.h"
#include "morvane/morvane.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdint>

namespace {

struct Setup {
    QString image; // the path opened
    QString input; // where the fuzz input goes
};

bool writeAll(const QString& path, const char* data, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data, size) == size;
}

const Setup& setup()
{
    static const Setup s = [] {
        static QTemporaryDir dir; // lives until exit
        const QString kind = QStringLiteral(FUZZ_KIND);
        Setup result;
        const char* dataSuffix = nullptr;
        if (kind == QLatin1String("cue"))
            dataSuffix = "bin";
        else if (kind == QLatin1String("ccd"))
            dataSuffix = "img";
        else if (kind == QLatin1String("mds"))
            dataSuffix = "mdf";
        else if (kind == QLatin1String("b6t"))
            dataSuffix = "b6i";
        if (dataSuffix) {
            QByteArray user(40 * 2048, '\0');
            for (int i = 0; i < user.size(); ++i)
                user[i] = char(i * 31 + (i >> 11));
            const QByteArray raw = imagewriters::storedSectors(user, 2352, 1);
            result.image = dir.filePath(QStringLiteral("image.%1").arg(QLatin1String(dataSuffix)));
            writeAll(result.image, raw.constData(), raw.size());
            result.input = dir.filePath(QStringLiteral("image.%1").arg(kind));
        } else {
            result.image = result.input = dir.filePath(QStringLiteral("image.%1").arg(kind));
        }
        return result;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Setup& s = setup();
    if (!writeAll(s.input, reinterpret_cast<const char*>(data), qint64(size)))
        return 0;
    IQuibFile* file = OpenQuibConvertFile(s.image, QStringLiteral("rb"));
    if (!file)
        return 0;
    IDiscImage* image = OpenDiscImage2(s.image, file);
    if (image) {
        static char buffer[65536 + 7];
        qint64 total = 0;
        for (;;) {
            const int got = image->Read(buffer, int(sizeof buffer));
            if (got <= 0 || (total += got) >= 8 * 1024 * 1024)
                break;
        }
        const qint64 length = file->GetSize();
        if (file->Seek(-3001, 2) >= 0)
            image->Read(buffer, 6000);
        if (file->Seek(length / 2 + 1, 0) >= 0)
            image->Read(buffer, 5000);
        file->Seek(-100, 1);
        image->Read(buffer, 100);
        image->Release();
    }
    file->Release();
    return 0;
}
