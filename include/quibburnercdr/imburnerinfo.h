#ifndef QUIBBURNERCDR_IMBURNERINFO_H
#define QUIBBURNERCDR_IMBURNERINFO_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>
#include <QtCore/QVector>

// One write speed of a drive: kB/s and the factor texts shown for DVD, CD and BD media.
class QUIB_EXPORT BurnDiscSpeed
{
public:
    BurnDiscSpeed();
    BurnDiscSpeed(const BurnDiscSpeed& other);
    BurnDiscSpeed& operator=(const BurnDiscSpeed& other);
    ~BurnDiscSpeed();
    bool operator<(const BurnDiscSpeed& other) const;

    int speedKB;
    QString dvdX;
    QString cdX;
    QString bdX;  // "0" when the speed has no BD factor
};

// A burner found by the bus scan. Owned by the device manager for its whole life.
class QUIB_EXPORT ImBurnerInfo
{
public:
    ImBurnerInfo();
    // Copies take only name, driveLetter, scsiBus, present and mediaMask: a copy-constructed
    // record has the other fields at their initial values, an assigned one keeps its own.
    ImBurnerInfo(const ImBurnerInfo& other);
    const ImBurnerInfo& operator=(const ImBurnerInfo& other);
    ~ImBurnerInfo();

    QVector<BurnDiscSpeed>& GetXSpeeds();
    BurnDiscSpeed& MaxSpeed();
    BurnDiscSpeed& CurSpeed();
    void SetMaxSpeed(BurnDiscSpeed& speed);
    void SetCurSpeed(BurnDiscSpeed& speed);
    void AddSpeed(BurnDiscSpeed& speed);
    void ClearSpeeds();

    // 1 when the mask has a DVD bit other than DVD-RAM (mask & 0x1FC), else 0.
    static int SupportDVD(int mask);
    // 1 when the mask has a BD bit (mask & 0xE00), else 0.
    static int SupportBD(int mask);
    // 1 when the first character of `a` equals the upper-cased first character of `b`.
    // An empty `a` gives 0 and a trace.
    static int isSameDVDDevice(QString a, QString b);
    // The fixed table of DVD speeds 16x to 1x, used when a drive reports no speeds.
    static QVector<BurnDiscSpeed> GetVirtualSpeeds();
    // The speed labels to show for a drive with `mask` and its reported `speeds`, for a disc of
    // `discType` (0 when unknown): BD, DVD or CD factors, without "0", empties or repeats, in
    // order of first appearance; the virtual table's labels when none remain.
    static QVector<QString> GetShowSpeedList(int mask, QVector<BurnDiscSpeed>& speeds,
                                             int discType);

    QString name;
    QString driveLetter;
    QString scsiBus;
    bool present;
    int mediaMask;
    QString scsiTarget;
    QString scsiLun;
    QVector<BurnDiscSpeed> speeds;
    BurnDiscSpeed maxSpeed;
    BurnDiscSpeed curSpeed;
    // 1 when the burning tool found the drive in use by another program at its last bus scan,
    // probe or command ("xxxDrive busy:"), else 0. Not copied by the copy operations.
    int busy;

private:
    void copy(const ImBurnerInfo& other);
};

#endif
