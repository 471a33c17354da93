#ifndef QUIBBURNERCDR_IMBURNERINFO_H
#define QUIBBURNERCDR_IMBURNERINFO_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>
#include <QtCore/QVector>

/// One write speed of a drive: kB/s and the factor texts shown for DVD, CD and BD media.
class QUIB_EXPORT BurnDiscSpeed
{
public:
    /// Speed 0 with empty factor texts.
    BurnDiscSpeed();
    /// Copies every field.
    BurnDiscSpeed(const BurnDiscSpeed& other);
    /// Copies every field.
    BurnDiscSpeed& operator=(const BurnDiscSpeed& other);
    ~BurnDiscSpeed();
    /// Orders by speedKB.
    bool operator<(const BurnDiscSpeed& other) const;

    int speedKB;      ///< the speed in kB/s
    QString dvdX;     ///< the factor text for DVD media ("16")
    QString cdX;      ///< the factor text for CD media ("48")
    QString bdX;  ///< "0" when the speed has no BD factor
};

/// A burner found by the bus scan. Owned by the device manager for its whole life.
class QUIB_EXPORT ImBurnerInfo
{
public:
    /// An absent record without name, address, media or speeds.
    ImBurnerInfo();
    /// Copies take only name, driveLetter, scsiBus, present and mediaMask: a copy-constructed
    /// record has the other fields at their initial values, an assigned one keeps its own.
    ImBurnerInfo(const ImBurnerInfo& other);
    /// See the copy constructor.
    const ImBurnerInfo& operator=(const ImBurnerInfo& other);
    ~ImBurnerInfo();

    /// The write speeds the capability probe reported, slowest first.
    QVector<BurnDiscSpeed>& GetXSpeeds();
    /// The fastest write speed.
    ///@{
    BurnDiscSpeed& MaxSpeed();
    void SetMaxSpeed(BurnDiscSpeed& speed);
    ///@}
    /// The write speed in use.
    ///@{
    BurnDiscSpeed& CurSpeed();
    void SetCurSpeed(BurnDiscSpeed& speed);
    ///@}
    /// Appends a write speed to the list.
    void AddSpeed(BurnDiscSpeed& speed);
    /// Empties the list of write speeds.
    void ClearSpeeds();

    /// 1 when the mask has a DVD bit other than DVD-RAM (mask & 0x1FC), else 0.
    static int SupportDVD(int mask);
    /// 1 when the mask has a BD bit (mask & 0xE00), else 0.
    static int SupportBD(int mask);
    /// 1 when the first character of `a` equals the upper-cased first character of `b`.
    /// An empty `a` gives 0 and a trace.
    static int isSameDVDDevice(QString a, QString b);
    /// The fixed table of DVD speeds 16x to 1x, used when a drive reports no speeds.
    static QVector<BurnDiscSpeed> GetVirtualSpeeds();
    /// The speed labels to show for a drive with `mask` and its reported `speeds`, for a disc of
    /// `discType` (0 when unknown): BD, DVD or CD factors, without "0", empties or repeats, in
    /// order of first appearance; the virtual table's labels when none remain.
    static QVector<QString> GetShowSpeedList(int mask, QVector<BurnDiscSpeed>& speeds,
                                             int discType);

    QString name;             ///< vendor and product, as the bus scan printed them
    QString driveLetter;      ///< the drive letter (on Linux the device path or virtual name)
    QString scsiBus;          ///< the burning tool's bus number of the drive
    bool present;             ///< the last refresh found the drive
    int mediaMask;            ///< the media the drive writes (MediaMask bits)
    QString scsiTarget;       ///< the burning tool's target number of the drive
    QString scsiLun;          ///< the burning tool's LUN of the drive
    QVector<BurnDiscSpeed> speeds;  ///< the write speeds, slowest first
    BurnDiscSpeed maxSpeed;   ///< the fastest write speed
    BurnDiscSpeed curSpeed;   ///< the write speed in use
    /// 1 when the burning tool found the drive in use by another program at its last bus scan,
    /// probe or command ("xxxDrive busy:"), else 0. Not copied by the copy operations.
    int busy;

private:
    void copy(const ImBurnerInfo& other);
};

#endif
