#ifndef QUIB_CONTRACTS_BDJOBFILE_H
#define QUIB_CONTRACTS_BDJOBFILE_H

// The XML job the library hands the Blu-ray image tool:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <root>
//    <BDJOB Index="1" Type="BD-DISC" Mode="BDMV" InputFolder="..." OutputName="..." VOL="..."/>
//   </root>
//
// InputFolder (the folder to image), OutputName (the shared image to fill) and VOL (the
// volume label, may be empty) are required; Index, Type and Mode are optional, but Type and
// Mode, when present, must have the values shown. The optional FollowLinks="1" has the tool
// follow the symbolic links in the folder instead of recording them as links ("0", the same
// as leaving it out, records them). Attributes are read by name.

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quib::contracts {

struct BluRayJob {
    QString inputFolder;
    QString outputName;
    QString volumeLabel;
    bool followLinks = false; // FollowLinks
};

// The job document of `job`, UTF-8, one blank of indentation per level, ending in a line
// break. Markup characters and quotes in the texts are escaped. FollowLinks is written only
// when set, so that the document of a job without it holds the six attributes above.
QByteArray bluRayJobDocument(const BluRayJob& job);

// Parses a job document. False with a message in `error` for anything but one BDJOB element
// (without content) inside the document element root: text that is not well-formed XML, a
// document type declaration, another document element, another or a second element,
// a missing or empty InputFolder or OutputName, a missing VOL, another Type or Mode, a
// FollowLinks other than "0" or "1".
bool parseBluRayJob(const QByteArray& document, BluRayJob* job, QString* error);

} // namespace quib::contracts

#endif
