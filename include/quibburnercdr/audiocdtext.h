#ifndef QUIBBURNERCDR_AUDIOCDTEXT_H
#define QUIBBURNERCDR_AUDIOCDTEXT_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>
#include <QtCore/QVector>

/// CD-TEXT entries of one audio track.
class QUIB_EXPORT AudioCDTextItem
{
public:
    /// An item with every text empty.
    AudioCDTextItem();
    /// Copies every text.
    AudioCDTextItem(const AudioCDTextItem& other);
    /// Copies every text.
    AudioCDTextItem& operator=(const AudioCDTextItem& other);
    ~AudioCDTextItem();

    QString albumTitle;  ///< used from the first item only
    QString title;       ///< "Track NN" when empty
    QString performer;   ///< the default performer when empty
    QString isrc;        ///< 12 characters (country, owner, year, serial), or empty
    QString upcEan;      ///< used from the first item only
    QString extra;       ///< kept with the item, never written

private:
    void copy(const AudioCDTextItem& other);
};

/// The CD-TEXT of an audio disc, written as the binary pack file the burning tool takes
/// (a 4-byte length header and 18-byte packs with CRC, as READ TOC format 5 returns them).
class QUIB_EXPORT AudioCDTextMaker
{
public:
    /// No items and no default performer.
    AudioCDTextMaker();
    /// Copies the items and the default performer.
    AudioCDTextMaker(const AudioCDTextMaker& other);
    /// Copies the items and the default performer.
    AudioCDTextMaker& operator=(const AudioCDTextMaker& other);
    ~AudioCDTextMaker();

    /// The performer written for the album and for every item without one.
    ///@{
    void SetDefaultPerformer(QString& performer);
    QString GetDefaultPerformer() const;
    ///@}
    /// The items in track order (item i is track i + 1); callers read and change them here.
    QVector<AudioCDTextItem>& GetAudioCDCDTextItem();
    /// Appends `items` after the present ones.
    void Add(QVector<AudioCDTextItem>& items);
    /// Appends one item (the next track).
    void PushBack(const AudioCDTextItem& item);
    /// Removes the items; the default performer stays.
    void Clear();
    /// Builds the pack file (texts as ISO 8859-1) and writes it to `path`, truncating a file
    /// already there. Returns 1 when the file was written. Returns 0 with a trace point when
    /// `path` cannot be opened or written, and when the entries do not fit CD-TEXT (more than 99
    /// items, or more than 256 packs including the three size-information packs); in that last
    /// case no file is written and a file already at `path` stays as it was.
    int CreateCDTextFile(QString path);

private:
    void copy(const AudioCDTextMaker& other);
    void fill_packet(unsigned char packType, int& trackNumber, int& sequenceNumber,
                     int& charPosition, QString& text, QVector<QString>& rest);
    void print_packet(QVector<unsigned char>& pack);

    QString defaultPerformer;
    QVector<AudioCDTextItem> items;
    QVector<unsigned char> packBytes;
};

#endif
