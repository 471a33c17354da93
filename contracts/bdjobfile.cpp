#include "contracts/bdjobfile.h"

#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

namespace quib::contracts {

QByteArray bluRayJobDocument(const BluRayJob& job)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("root"));
    writer.writeEmptyElement(QStringLiteral("BDJOB"));
    writer.writeAttribute(QStringLiteral("Index"), QStringLiteral("1"));
    writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("BD-DISC"));
    writer.writeAttribute(QStringLiteral("Mode"), QStringLiteral("BDMV"));
    writer.writeAttribute(QStringLiteral("InputFolder"), job.inputFolder);
    writer.writeAttribute(QStringLiteral("OutputName"), job.outputName);
    writer.writeAttribute(QStringLiteral("VOL"), job.volumeLabel);
    if (job.followLinks)
        writer.writeAttribute(QStringLiteral("FollowLinks"), QStringLiteral("1"));
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

namespace {

bool readAttributes(const QXmlStreamAttributes& attributes, BluRayJob* job, QString* error)
{
    struct Required {
        const char* name;
        QString* value;
        bool mayBeEmpty;
    };
    const Required required[] = {
        {"InputFolder", &job->inputFolder, false},
        {"OutputName", &job->outputName, false},
        {"VOL", &job->volumeLabel, true},
    };
    for (const Required& r : required) {
        const QString name = QString::fromLatin1(r.name);
        if (!attributes.hasAttribute(name)) {
            *error = QStringLiteral("the BDJOB element has no %1 attribute").arg(name);
            return false;
        }
        *r.value = attributes.value(name).toString();
        if (r.value->isEmpty() && !r.mayBeEmpty) {
            *error = QStringLiteral("the %1 attribute of BDJOB is empty").arg(name);
            return false;
        }
    }
    const struct {
        const char* name;
        const char* value;
    } fixed[] = {{"Type", "BD-DISC"}, {"Mode", "BDMV"}};
    for (const auto& f : fixed) {
        const QString name = QString::fromLatin1(f.name);
        if (attributes.hasAttribute(name)
            && attributes.value(name) != QLatin1String(f.value)) {
            *error = QStringLiteral("the %1 attribute of BDJOB is '%2', not '%3'")
                         .arg(name, attributes.value(name).toString(),
                              QString::fromLatin1(f.value));
            return false;
        }
    }
    const QString follow = QStringLiteral("FollowLinks");
    job->followLinks = false;
    if (attributes.hasAttribute(follow)) {
        const QString value = attributes.value(follow).toString();
        if (value != QLatin1String("0") && value != QLatin1String("1")) {
            *error = QStringLiteral("the FollowLinks attribute of BDJOB is '%1', not 0 or 1")
                         .arg(value);
            return false;
        }
        job->followLinks = value == QLatin1String("1");
    }
    return true;
}

} // namespace

bool parseBluRayJob(const QByteArray& document, BluRayJob* job, QString* error)
{
    QXmlStreamReader reader(document);
    int depth = 0;
    bool sawRoot = false;
    bool sawJob = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            *error = QStringLiteral("the job file must not declare a document type");
            return false;
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                if (reader.name() != QLatin1String("root")) {
                    *error = QStringLiteral("the job's document element is '%1', not 'root'")
                                 .arg(reader.name().toString());
                    return false;
                }
                sawRoot = true;
            } else if (depth == 2 && reader.name() == QLatin1String("BDJOB") && !sawJob) {
                sawJob = true;
                if (!readAttributes(reader.attributes(), job, error))
                    return false;
            } else {
                *error = QStringLiteral("unexpected element '%1' in the job file")
                             .arg(reader.name().toString());
                return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isWhitespace()) {
                *error = QStringLiteral("unexpected text in the job file");
                return false;
            }
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        *error = QStringLiteral("the job file is not well-formed XML (line %1: %2)")
                     .arg(reader.lineNumber())
                     .arg(reader.errorString());
        return false;
    }
    if (!sawRoot) {
        *error = QStringLiteral("the job file has no document element");
        return false;
    }
    if (!sawJob) {
        *error = QStringLiteral("the job file has no BDJOB element");
        return false;
    }
    return true;
}

} // namespace quib::contracts
