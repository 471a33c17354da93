#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include "core/trace.h"

BurnDiscSpeed::BurnDiscSpeed()
    : speedKB(0)
{
}

BurnDiscSpeed::BurnDiscSpeed(const BurnDiscSpeed& other) = default;

BurnDiscSpeed& BurnDiscSpeed::operator=(const BurnDiscSpeed& other)
{
    if (this != &other) {
        speedKB = other.speedKB;
        dvdX = other.dvdX;
        cdX = other.cdX;
        bdX = other.bdX;
    }
    return *this;
}

BurnDiscSpeed::~BurnDiscSpeed() = default;

bool BurnDiscSpeed::operator<(const BurnDiscSpeed& other) const
{
    return speedKB < other.speedKB;
}

ImBurnerInfo::ImBurnerInfo()
    : present(false)
    , mediaMask(0)
    , busy(0)
{
}

ImBurnerInfo::ImBurnerInfo(const ImBurnerInfo& other)
    : present(false)
    , mediaMask(0)
    , busy(0)
{
    copy(other);
}

const ImBurnerInfo& ImBurnerInfo::operator=(const ImBurnerInfo& other)
{
    if (this != &other)
        copy(other);
    return *this;
}

ImBurnerInfo::~ImBurnerInfo() = default;

void ImBurnerInfo::copy(const ImBurnerInfo& other)
{
    name = other.name;
    driveLetter = other.driveLetter;
    scsiBus = other.scsiBus;
    present = other.present;
    mediaMask = other.mediaMask;
}

QVector<BurnDiscSpeed>& ImBurnerInfo::GetXSpeeds() { return speeds; }
BurnDiscSpeed& ImBurnerInfo::MaxSpeed() { return maxSpeed; }
BurnDiscSpeed& ImBurnerInfo::CurSpeed() { return curSpeed; }
void ImBurnerInfo::SetMaxSpeed(BurnDiscSpeed& speed) { maxSpeed = speed; }
void ImBurnerInfo::SetCurSpeed(BurnDiscSpeed& speed) { curSpeed = speed; }
void ImBurnerInfo::AddSpeed(BurnDiscSpeed& speed) { speeds.append(speed); }
void ImBurnerInfo::ClearSpeeds() { speeds.clear(); }

int ImBurnerInfo::SupportDVD(int mask)
{
    return (mask & 0x1FC) ? 1 : 0;
}

int ImBurnerInfo::SupportBD(int mask)
{
    return (mask & 0xE00) ? 1 : 0;
}

int ImBurnerInfo::isSameDVDDevice(QString a, QString b)
{
    if (a.isEmpty()) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    const QChar x = a.at(0);
    const QString first = b.left(1).toUpper();
    return (!first.isEmpty() && x == first.at(0)) ? 1 : 0;
}

namespace {

QVector<BurnDiscSpeed> buildVirtualSpeeds()
{
    static const char* const factors[] = { "16", "12", "10", "8", "6", "4", "2.4", "2", "1", "" };
    QVector<BurnDiscSpeed> table;
    for (const char* const* f = factors; **f; ++f) {
        const QString text = QString::fromLatin1(*f);
        BurnDiscSpeed speed;
        speed.speedKB = text.contains(QLatin1Char('.'))
            ? static_cast<int>(text.toDouble() * 1385.0)
            : text.toInt() * 1385;
        speed.dvdX = text;
        speed.cdX = QString::number(speed.speedKB / 176 + 1);
        speed.bdX = QStringLiteral("0");
        table.append(speed);
    }
    return table;
}

void appendLabel(QVector<QString>& labels, const QString& label)
{
    if (label.isEmpty() || label == QLatin1String("0") || labels.contains(label))
        return;
    labels.append(label);
}

} // namespace

QVector<BurnDiscSpeed> ImBurnerInfo::GetVirtualSpeeds()
{
    // Built once, thread-safely, on first use; lives until the library is unloaded.
    static const QVector<BurnDiscSpeed> table = buildVirtualSpeeds();
    return table;
}

QVector<QString> ImBurnerInfo::GetShowSpeedList(int mask, QVector<BurnDiscSpeed>& speeds,
                                                int discType)
{
    bool dvd = (mask & 0x1FC) != 0;
    bool bd = (mask & 0xE00) != 0;
    if (ImDiscInfo::IsBDType(discType))
        bd = true;
    else if (ImDiscInfo::IsDVDType(discType))
        dvd = true;
    else if (discType > 0)
        dvd = false;

    QVector<QString> labels;
    for (const BurnDiscSpeed& speed : speeds)
        appendLabel(labels, bd ? speed.bdX : dvd ? speed.dvdX : speed.cdX);
    if (labels.isEmpty()) {
        for (const BurnDiscSpeed& speed : GetVirtualSpeeds())
            appendLabel(labels, dvd ? speed.dvdX : speed.cdX);
    }
    return labels;
}
