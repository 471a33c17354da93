#ifndef QUIBBURNERCDR_IMDISCINFO_H
#define QUIBBURNERCDR_IMDISCINFO_H

#include <quibburnercdr/disctypes.h>

#include <QtCore/QString>

/// The disc in a drive, as the disc probe read it. Owned by the burner handle of its drive.
class QUIB_EXPORT ImDiscInfo
{
public:
    /// An empty record: no disc type, no sizes, every flag false.
    ImDiscInfo();
    /// Copies every field.
    ImDiscInfo(const ImDiscInfo& other);
    /// Copies every field.
    ImDiscInfo& operator=(const ImDiscInfo& other);
    ~ImDiscInfo();

    /// The drive letter of the drive that holds the disc.
    ///@{
    QString GetDriverCharacter() const;
    void SetDriverCharacter(QString letter);
    ///@}
    /// The disc-type code (an MMC profile number, see DiscType; 0 none).
    ///@{
    int GetDiscType() const;
    void SetDiscType(int code);
    ///@}
    /// The media type name as the burning tool printed it.
    ///@{
    QString GetDiscTypeName() const;
    void SetDiscTypeName(const QString& name);
    ///@}
    /// The drive's current write speed as the burning tool printed it.
    ///@{
    quint64 GetWriteXSpeed() const;
    void SetWriteXSpeed(quint64 speed);
    ///@}
    /// Bytes that can be written to the disc.
    ///@{
    qint64 GetCapability() const;
    void SetCapability(qint64 bytes);
    ///@}
    /// A byte size the disc probe sets together with the capability.
    ///@{
    qint64 GetDataSize() const;
    void SetDataSize(qint64 bytes);
    ///@}
    /// The disc is blank.
    ///@{
    bool IsEmpty() const;
    void SetEmpty(bool empty);
    ///@}
    /// The disc type is rewritable.
    ///@{
    bool DiscIsWriteAndErase() const;
    void SetDiscIsWriteAndErase(bool rewritable);
    ///@}
    /// The disc type is writable, as the probe stored it.
    ///@{
    bool IsCanBurnEx() const;
    void SetIsCanBurnEx(bool writable);
    ///@}
    /// 1 for a DVD+RW or BD-RE that was never formatted.
    ///@{
    int IsNewDisc() const;
    void SetNewDisc(int isNew);
    ///@}

    /// Whether the disc type is writable, computed from the code (the stored flag is ignored).
    bool IsCanBurn() const;
    /// Always true.
    bool CanRead() const;
    /// Resets everything but the drive letter and the type name.
    void Init();

    /// True for the writable disc types: 9, 10, 17 to 22, 26, 27, 43, 65 to 67.
    static bool DiscTypeIsCanBurnType(int code);
    /// 1 for the CD types (8, 9, 10), else 0.
    static int IsCDType(int code);
    /// 1 for the DVD types (16 to 22, 26, 27, 43), else 0.
    static int IsDVDType(int code);
    /// 1 for the BD types (64 to 67), else 0.
    static int IsBDType(int code);
    /// The bytes of an audio CD's data as data-disc bytes: 2048 per 2352-byte sector plus
    /// 151 data sectors per track (10 tracks assumed when `tracks` is 0).
    static qint64 ConvertAudioCDSize(qint64 bytes, int tracks);

private:
    QString driverCharacter;
    int discType;
    QString discTypeName;
    quint64 writeXSpeed;
    qint64 capability;
    qint64 dataSize;
    bool empty;
    bool writeAndErase;
    bool canBurnEx;
    int newDisc;
};

#endif
