#ifndef QUIBBURN_JOBCOMMANDS_H
#define QUIBBURN_JOBCOMMANDS_H

// The commands of quibburn that run burn jobs: a progress line with percent, written size and
// time left, questions on the terminal (or answered by --yes), Ctrl-C and SIGTERM stop the
// job. A command line that does not fit gives one line on standard error and status 2; a job
// that fails says why (the declined question, the error code, the tool's own reason).
//
//   quibburn burn LETTER IMAGE [--speed N] [--dao] [--verify] [--full-erase] [--yes]
//                 (an image other than .iso/.tmp is streamed from its format as it burns)
//   quibburn convert OUT.iso IMAGE
//   quibburn burn-folder LETTER FOLDER [--label TEXT] [--udf] [--iso-level N] [--speed N]
//                        [--dao] [--verify] [--full-erase] [--yes]
//   quibburn burn-project LETTER PROJECT [the same options]
//   quibburn make-iso OUT.iso FOLDER|PROJECT [--label TEXT] [--udf] [--iso-level N]
//            (the image is built while it is burned or written; the label defaults to the
//            folder's or project file's name; a project file holds one graft point per line,
//            "path/on/disc=local/path")
//   quibburn burn-bd LETTER FOLDER [--label TEXT] [--speed N] [--dao] [--verify] [--full-erase]
//                    [--yes]
//            (--verify reads the disc back after a data burn and compares it)
//   quibburn make-bd-iso OUT.iso FOLDER [--label TEXT]
//            (a Blu-ray folder, holding BDMV, as a UDF 2.50 image; the label defaults to the
//            folder's name)
//   quibburn audio LETTER WAV... [--album TITLE] [--performer NAME] [--upc CODE]
//                                [--title TITLE]... [--isrc CODE]... [--speed N] [--yes]
//   quibburn read LETTER OUT.iso            (the disc's data track as an ISO image file)
//   quibburn copy SRC DST [--verify] [--speed N] [--yes]
//            (a data disc to a blank disc; one drive when SRC = DST: the blank disc is asked for)
//   quibburn check LETTER SIZE [--yes]      (answers the erase question no: it never erases)
//   quibburn erase-job LETTER [--full] [--yes]

#include <QtCore/QString>
#include <QtCore/QStringList>

// Each returns the process's exit status: 0 done, 1 failed, 2 usage, 130 stopped by Ctrl-C,
// 143 stopped by SIGTERM.
int burnImageCommand(const QStringList& args);
int burnAudioCommand(const QStringList& args);
int checkDiscCommand(const QStringList& args);
int eraseJobCommand(const QStringList& args);
int convertImageCommand(const QStringList& args);
int burnFolderCommand(const QStringList& args);
int burnProjectCommand(const QStringList& args);
int makeIsoCommand(const QStringList& args);
int burnBDCommand(const QStringList& args);
int makeBDIsoCommand(const QStringList& args);
int readDiscCommand(const QStringList& args);
int copyDiscCommand(const QStringList& args);

// The usage lines of these commands, each with its description, and the options.
QString jobCommandsUsage();

// Called first in main() for a job command, before any thread exists: keeps the terminal's
// Ctrl-C from reaching the job's tools (see the definition).
void holdInterruptsForJobs();

// A one-line complaint about an option value; empty when the value is good. A write speed is
// a whole number above 0, optionally followed by x ("16", "16x"); an ISRC 12 characters of A-Z
// and 0-9; a UPC/EAN 13 digits (an empty code is no code and good).
QString speedProblem(const QString& speed);
QString isrcProblem(const QString& isrc);
QString upcProblem(const QString& upc);

// "the burning tool was not found (looked in A, B)" when the library finds no burning tool,
// else empty: a machine without drives and an installation without its tools look alike.
QString missingBurningToolText();

#endif
