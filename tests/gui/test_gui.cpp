// The desktop application in a real window (run under Xvfb by ctest): QtTest drives its
// widgets against virtual drives, each test with its own folder, drive description and
// settings file. Screenshots go to $QUIB_GUI_SCREENSHOTS when that is set.
#include "drivemodel.h"
#include "jobrunner.h"
#include "mainwindow.h"
#include "project.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <functional>
#include <memory>

namespace {

// The longest wait for a job's result. The paced jobs below move 16,777,216 bytes at 1000 kB/s,
// about 17 s, so a Stop that did nothing would let them end by themselves within this limit, and
// the check for "Stopped" would catch it.
const int kJobDeadlineMs = 30000;

// The same size and seed give the same bytes on each run, so a failure can be repeated. The tests
// use different seeds for old and new disc contents, so one cannot pass for the other.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // The bound is exclusive: values run from 0 to 255, and the loop fills the whole uninitialized
    // array.
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// QSaveFile writes beside the target and renames on commit, so a program polling the file sees the
// old or the new contents, not half of them. True needs all three steps; if one fails, a file
// already at `path` stays as it was.
bool writeFile(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// Gives an empty array for a file that cannot be opened, the same as for an empty file. Callers
// compare it with contents that are not empty, so a missing file fails their check.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A WAV file of 16-bit stereo PCM at 44.1 kHz with `sectors` CD sectors of samples.
QByteArray wavFile(int sectors, quint32 seed)
{
    // A CD audio sector is 2352 bytes, or 588 stereo samples of 4 bytes. Whole sectors mean that a
    // track needs no padding on the disc: 4 sectors give 9408 bytes.
    const QByteArray samples = randomBytes(sectors * 2352, seed);
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // QDataStream writes big-endian numbers by default, while a RIFF file needs little-endian
    // ones.
    out.setByteOrder(QDataStream::LittleEndian);
    // The tags go out raw, because streaming a C string with << would put its length in front.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36. The whole header is thus 44 bytes, which
    // burnsAudioCdWithCdText cuts off.
    out << quint32(36 + samples.size());
    out.writeRawData("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, 1 for PCM, 2 channels, the sample rate, 176,400 bytes a
    // second, 4 bytes for each stereo sample and 16 bits a channel.
    out << quint32(16) << quint16(1) << quint16(2) << quint32(44100) << quint32(44100 * 4)
        << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples.size());
    out.writeRawData(samples.constData(), samples.size());
    return wav;
}

// Saves `image` as NAME.png in the screenshot folder, when there is one.
void saveScreenshot(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUIB_GUI_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // QVERIFY2 returns from this helper only. The test is marked as failed, but its remaining
    // lines still run.
    QVERIFY2(image.save(QDir(folder).filePath(name + QStringLiteral(".png"))),
             qPrintable(name));
}

// `window` as it looks once the layouts asked for by its last changes have run.
QImage laidOut(QWidget* window)
{
    // Delivers pending layout requests at once, to all widgets, as the receiver is null. Without
    // this a label whose text has just grown would be grabbed in its old geometry.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return window->grab().toImage();
}

// The window with `dialog` drawn over it where it stands: both rendered by Qt, so the picture
// does not depend on what the display has painted yet.
QImage windowWithDialog(QWidget* window, QWidget* dialog)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    // Both corners are taken in screen coordinates, so their difference is the dialog's place
    // inside the window's picture. A window at (100, 50) and a dialog at (300, 200) give (200,
    // 150).
    const QPoint at = dialog->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
    painter.drawImage(at, dialog->grab().toImage());
    painter.setPen(QColor(90, 90, 90));
    // A one-pixel frame just outside the dialog. drawRect puts the right and bottom lines one
    // pixel past the rectangle, so only the left and top edges are moved: a dialog 200 wide at x =
    // 50 gets lines at x = 49 and x = 250.
    painter.drawRect(QRect(at, dialog->size()).adjusted(-1, -1, 0, 0));
    return image;
}

} // namespace

// QtTest calls init before and cleanup after each test, and for tests with data around each row,
// so they share one object but not a folder or a window. A typical test writes its files, opens a
// window on a drive description, sets the answer for expected dialogs, clicks, waits for the
// result label and then compares the files that stand for the discs. The answer must be set before
// the click, because a dialog met without one counts as a failure.
class GuiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void burnsIsoToUsedDiscAfterEraseQuestion();
    void tooSmallDiscShowsBothSizes();
    void wrongDiscFamilyIsNamed();
    void stopEndsPacedBurn();
    void stopEndsErase();
    void trayAndNewDriveShowInList();
    void hangingDriveLeavesWindowResponsive();
    void settingsAreRemembered();
    void droppedFilesGoToTheirTask();
    void savesCompilationAsIso();
    void burnsFolderToDisc();
    void burnsAudioCdWithCdText();
    void projectFileKeepsEveryName();
    // QtTest takes a slot ending in _data as the table for the test of that name: it is not run as
    // a test itself, and verifyTellsResult runs once for each of its rows.
    void verifyTellsResult_data();
    void verifyTellsResult();
    void savesDiscAsImage();
    void copiesDisc_data();
    void copiesDisc();
    void stopEndsDiscRead();

private:
    // A window on the drives of `description` (virtualdrives.ini in the test's folder), shown,
    // with its drive list filled.
    void openWindow(const QByteArray& description);
    void rewriteDrives(const QByteArray& description);
    // Good only between init and cleanup, while the test's folder exists.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    template <typename T>
    T* child(const char* name) const
    {
        // Searches the whole widget tree by object name and type. A missing widget aborts the run,
        // so callers use the pointer unchecked. QVERIFY cannot serve here, since it returns
        // without a value.
        T* widget = m_window->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    DriveModel* model() const
    {
        // The cast holds only while the table shows the DriveModel directly. A sorting or
        // filtering proxy put between them would make it invalid.
        return static_cast<DriveModel*>(child<QTableView>("driveTable")->model());
    }
    // The state column of drive `letter`; empty when the list does not show it.
    QString stateOf(const QString& letter) const
    {
        // Reads the model anew on each call, which lets the QTRY macros poll it while the list is
        // updated.
        const int row = model()->rowOf(letter);
        return row < 0 ? QString() : DriveModel::stateText(model()->drives()[row]);
    }
    // Clicks the row of `letter` in the drive list.
    void chooseDrive(const QString& letter)
    {
        auto* table = child<QTableView>("driveTable");
        // visualRect answers in viewport coordinates, so the click goes to the viewport and not to
        // the table, whose header would shift it. Without the drive in the list there is no cell
        // to click, so tests wait for its row first.
        const QRect cell = table->visualRect(model()->index(model()->rowOf(letter), 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCOMPARE(table->currentIndex().row(), model()->rowOf(letter));
    }
    // Chooses drive `letter` in the combo box `name` of the copy page.
    void chooseIn(const char* name, const QString& letter)
    {
        auto* combo = child<QComboBox>(name);
        // The combo box fills as drives become known, so the entry may come late. Drives are
        // looked up by the letter stored as item data, which leaves the visible text free to
        // change.
        QTRY_VERIFY_WITH_TIMEOUT(combo->findData(letter) >= 0, 20000);
        combo->setCurrentIndex(combo->findData(letter));
    }
    // Each step label the job shows, with the progress bar's format then.
    void recordSteps()
    {
        // The lambda and m_steps share the list. When init drops m_steps, or a second call
        // replaces it, a connection that still exists writes to a list that is alive.
        auto steps = std::make_shared<QStringList>();
        m_steps = steps;
        // Reads the widgets at the moment of the signal, so the window must have set the label and
        // the format before this slot runs. The format is kept as a template: an entry looks like
        // "Writing the copy to drive S... | %p%", without a number that depends on timing.
        connect(m_window->findChild<JobRunner*>(), &JobRunner::stepChanged, this, [this, steps] {
            *steps << child<QLabel>("stepLabel")->text() + QStringLiteral(" | ")
                          + child<QProgressBar>("progressBar")->format();
        });
    }
    // An empty list when recordSteps has not been called in this test.
    QStringList steps() const { return m_steps ? *m_steps : QStringList(); }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    QString result() const { return child<QLabel>("resultLabel")->text(); }
    // An empty label means that the job is still running, so the first text to appear ends the
    // wait. If an earlier job's text still stands there, this returns at once; a second job in the
    // same window needs a wait for its own text, as in savesDiscAsImage.
    bool waitResult() { return QTest::qWaitFor([this] { return !result().isEmpty(); }, kJobDeadlineMs); }

    // Acts on each modal dialog that appears: the event loop of a modal dialog runs nested
    // inside whatever shows it, so the test answers from a timer. Without an answer set, a
    // dialog is unexpected: it fails the test and is closed, so the test does not hang.
    void answerDialogs(std::function<void(QWidget*)> answer) { m_answer = std::move(answer); }
    void watchDialogs();

    // Declared before the window so that it is destroyed after it: the window's settings file and
    // drive description lie in this folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    // The tests set lambdas that capture their local variables by reference, so an answer is good
    // only for the test that set it. init clears it.
    std::function<void(QWidget*)> m_answer;
    QTimer m_dialogTimer;
    // Becomes null when the dialog is deleted, so a later dialog that happens to get the same
    // address is not taken for one already answered.
    QPointer<QWidget> m_lastDialog;
    QStringList m_unexpectedDialogs;
    std::shared_ptr<QStringList> m_steps;
};

// Called by m_dialogTimer every 20 ms, also inside the nested loop of a modal dialog, where the
// code after the test's click may not have been reached yet.
void GuiTest::watchDialogs()
{
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog is left alone when it has been handled before or is not on screen yet. In the
    // second case a later tick finds it again.
    if (!modal || modal == m_lastDialog || !modal->isVisible())
        return;
    // Noted before the answer runs: a dialog can stay on screen for some ticks after it, for
    // example when its closing is only queued, and must not be answered twice.
    m_lastDialog = modal;
    if (m_answer) {
        m_answer(modal);
        return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Only collected here. cleanup turns the list into a failure that quotes the texts.
    m_unexpectedDialogs << (box ? box->text() : modal->windowTitle());
    // Called by name because the dialog is known only as a QWidget, and queued so that it closes
    // from its own event loop after this function has returned.
    QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
}

void GuiTest::init()
{
    // Clears what the previous test left, so that its answer cannot accept a dialog of this one.
    m_answer = nullptr;
    m_steps.reset();
    m_unexpectedDialogs.clear();
    // The test object outlives the single tests, so the timer is connected once. Connecting it in
    // each init would call watchDialogs several times a tick.
    if (!m_dialogTimer.isActive()) {
        m_dialogTimer.setInterval(20);
        connect(&m_dialogTimer, &QTimer::timeout, this, &GuiTest::watchDialogs);
        m_dialogTimer.start();
    }
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before openWindow creates the window, so that the library and the processes it starts
    // find this test's drives. The file does not exist yet; openWindow writes it.
    qputenv("QUIB_VIRTUAL_DRIVES", QFile::encodeName(path(QStringLiteral("virtualdrives.ini"))));
    // The library's temporary files and traces stay in the test's folder.
    qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
}

void GuiTest::cleanup()
{
    // QtTest runs cleanup after a failed test too, so texts of unexpected dialogs are reported
    // even when the test itself has stopped at a wait.
    QVERIFY2(m_unexpectedDialogs.isEmpty(), qPrintable(m_unexpectedDialogs.join(QLatin1Char('\n'))));
    // The window goes first, while the files it works with are still there.
    m_window.reset();
    m_dir.reset();
}

// Can be called twice in one test. The second window gets the same settings file, which is how
// settingsAreRemembered compares two runs of the program.
void GuiTest::openWindow(const QByteArray& description)
{
    // The description must be in place before the window is made and starts looking for drives.
    rewriteDrives(description);
    m_window = std::make_unique<MainWindow>(path(QStringLiteral("settings.ini")));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The list is filled after the window shows. This waits for the first row only: a test with
    // several drives, or one that needs a disc's state, must wait for that itself.
    QTRY_VERIFY_WITH_TIMEOUT(model()->rowCount() > 0, 20000);
}

void GuiTest::rewriteDrives(const QByteArray& description)
{
    // Replaced by a rename, as the burning tool does.
    QVERIFY(writeFile(path(QStringLiteral("virtualdrives.ini")), description));
}

// A burn to a rewritable disc with data on it must ask once, go on after a yes and replace the old
// contents, while the window keeps following the drives.
void GuiTest::burnsIsoToUsedDiscAfterEraseQuestion()
{
    // The disc's old contents. The drive keeps its disc in this file, so the file shows at the end
    // what the burn wrote.
    QVERIFY(writeFile(path(QStringLiteral("w.iso")), randomBytes(300000, 1)));
    const QByteArray drives = "[W]\nvendor=QUIB\nproduct=DVD WRITER\naddress=1,1,0\n"
                              "media=DVD+RW\nstate=complete\ncontent=w.iso\n";
    openWindow(drives);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("W")), QStringLiteral("Used, can be erased"),
                              20000);
    const QByteArray image = randomBytes(3 * 1024 * 1024, 2);
    QVERIFY(writeFile(path(QStringLiteral("disc image.iso")), image));
    child<QLineEdit>("imagePath")->setText(path(QStringLiteral("disc image.iso")));
    saveScreenshot(m_window->grab().toImage(), QStringLiteral("main-window"));

    QStringList questions;
    // The lambda works on this function's variables, so the function must not return before the
    // job has ended; waitResult below sees to that.
    answerDialogs([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        questions << box->text();
        saveScreenshot(windowWithDialog(m_window.get(), box), QStringLiteral("question-erase"));
        // While the job waits for the answer the window lives: a drive added now shows.
        rewriteDrives(drives + "[X]\nproduct=BD WRITER\naddress=2,0,0\nmedia=BD-R\n");
        // Waits with the event loop running, inside the handler of the question, so the list can
        // change while the question is still open.
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("X")), QStringLiteral("Blank"), 10000);
        // The button is found by its object name, so the test does not depend on its caption.
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("acceptButton")),
                          Qt::LeftButton);
    });
    click("burnImageButton");
    QVERIFY2(waitResult(), "the burn did not end");
    QVERIFY2(result().startsWith(QLatin1String("Done")), qPrintable(result()));
    QCOMPARE(questions.size(), 1);
    // The question must name the reason, the kind of disc and the drive, so that the user knows
    // which disc is about to lose its data.
    QVERIFY2(questions[0].contains(QLatin1String("not empty"))
                 && questions[0].contains(QLatin1String("DVD+RW"))
                 && questions[0].contains(QLatin1String("drive W")),
             qPrintable(questions[0]));
    // The whole file must be equal: the new image has another seed and is longer than the old
    // contents, so neither a skipped write nor a short one passes.
    QVERIFY(readFile(path(QStringLiteral("w.iso"))) == image);
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 100);
    // The list shows the disc as the burn left it, once the job is over.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("W")), QStringLiteral("Used, can be erased"),
                              20000);
}

// The image needs 1,048,576 / 2048 = 512 sectors and the disc has 100. The question must come
// before the writing starts, and a no must leave the disc untouched.
void GuiTest::tooSmallDiscShowsBothSizes()
{
    openWindow("[V]\nproduct=DVD WRITER\naddress=1,0,0\nmedia=DVD+R\nstate=blank\n"
               "capacity=100\ncontent=v.iso\n");
    QVERIFY(writeFile(path(QStringLiteral("big.iso")), randomBytes(1048576, 3)));
    child<QLineEdit>("imagePath")->setText(path(QStringLiteral("big.iso")));
    QString question;
    answerDialogs([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        question = box->text();
        saveScreenshot(windowWithDialog(m_window.get(), box),
                       QStringLiteral("question-too-small"));
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);
    });
    click("burnImageButton");
    QVERIFY2(waitResult(), "the job did not end");
    // Both sizes, exactly: 1 MiB of image, 100 sectors of disc.
    QVERIFY2(question.contains(QLatin1String("1,048,576 bytes"))
                 && question.contains(QLatin1String("204,800 bytes")),
             qPrintable(question));
    // A declined question ends the job as failed, not as stopped: "Stopped" is the result after
    // the Stop button.
    QVERIFY2(result().startsWith(QLatin1String("Failed")) && result().contains(QLatin1String("not accepted")),
             qPrintable(result()));
    // The drive's content file was not there at the start, so its absence shows that nothing was
    // written.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("v.iso"))));
}

// A blank disc is not enough: the question must say which kind the task needs and which kind the
// drive holds. The disc is blank and the WAV file valid, so the family is the one thing wrong
// here.
void GuiTest::wrongDiscFamilyIsNamed()
{
    // An audio CD asked of a drive holding a DVD.
    openWindow("[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n");
    QVERIFY(writeFile(path(QStringLiteral("song.wav")), wavFile(4, 11)));
    m_window->addPaths({path(QStringLiteral("song.wav"))});
    QStringList questions;
    answerDialogs([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        questions << box->text();
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);
    });
    click("burnAudioButton");
    QVERIFY2(waitResult(), "the job did not end");
    // Exactly one question: after the no, the job must end without asking about anything else.
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].contains(QLatin1String("writes a CD"))
                 && questions[0].contains(QLatin1String("drive W holds a DVD+R")),
             qPrintable(questions[0]));
    QVERIFY2(result().startsWith(QLatin1String("Failed")), qPrintable(result()));
}

void GuiTest::stopEndsPacedBurn()
{
    // 16 MiB at 1000 kB/s: a burn of 17 s unless stopped. The other drives only fill the list
    // of the screenshot.
    openWindow("[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n"
               "content=w.iso\nrate=1000\nspeeds=2770,5540,11080,22160\n"
               "[B]\nproduct=BD WRITER\naddress=2,0,0\nwrites=BD-R,BD-RE,DVD+RW\nmedia=BD-RE\n"
               "state=complete\n"
               "[C]\nproduct=CD WRITER\naddress=3,0,0\nwrites=CD-R,CD-RW\ntray=open\n");
    // openWindow returns at the first row. All three drives must be listed before one is chosen,
    // or the row may not be there to click.
    QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), 3, 20000);
    chooseDrive(QStringLiteral("W"));
    const int size = 16 * 1024 * 1024;
    QVERIFY(writeFile(path(QStringLiteral("paced.iso")), randomBytes(size, 4)));
    child<QLineEdit>("imagePath")->setText(path(QStringLiteral("paced.iso")));
    click("burnImageButton");
    auto* bar = child<QProgressBar>("progressBar");
    auto* details = child<QLabel>("detailsLabel");
    // Five percent is about 839 kB, less than a second of writing at this rate, so plenty of the
    // burn is left to stop. The details must show both what is written and the time left.
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5 && details->text().contains(QLatin1String("written"))
                                 && details->text().contains(QLatin1String("left")),
                             20000);
    QVERIFY2(child<QLabel>("stepLabel")->text().startsWith(QLatin1String("Writing")),
             qPrintable(child<QLabel>("stepLabel")->text()));
    saveScreenshot(m_window->grab().toImage(), QStringLiteral("burning"));
    // Still empty, so the job is really running when Stop is clicked.
    QVERIFY(result().isEmpty());
    click("stopButton");
    QVERIFY2(waitResult(), "the stopped burn did not end");
    QVERIFY2(result().startsWith(QLatin1String("Stopped")), qPrintable(result()));
    // Less than the image means that the writing was cut short. A missing file has size 0 and
    // passes as well.
    QVERIFY(QFileInfo(path(QStringLiteral("w.iso"))).size() < size);
    // The window must be ready for the next job after a stop.
    QVERIFY(child<QPushButton>("burnImageButton")->isEnabled());
}

void GuiTest::stopEndsErase()
{
    // A full erase of this disc takes the drive minutes; Stop ends it within seconds.
    QVERIFY(writeFile(path(QStringLiteral("w.iso")), randomBytes(100000, 9)));
    openWindow("[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+RW\nstate=complete\n"
               "content=w.iso\nrate=1000\n");
    // The erase page must be in front before its button is clicked, since QtTest sends mouse
    // clicks to visible widgets.
    child<QTabWidget>("tasks")->setCurrentWidget(child<QWidget>("erasePage"));
    QString question;
    answerDialogs([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        question = box->text();
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("acceptButton")),
                          Qt::LeftButton);
    });
    click("eraseButton");
    // The erasing step comes after the question has been accepted, so `question` is filled once
    // this wait succeeds.
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("stepLabel")->text().startsWith(QLatin1String("Erasing")),
                             20000);
    // The erase task asks before it erases, without a word of writing.
    QVERIFY2(question.contains(QLatin1String("Erase it?")) && !question.contains(QLatin1String("write")),
             qPrintable(question));
    QElapsedTimer stopping;
    stopping.start();
    click("stopButton");
    // A limit of 10 s instead of waitResult's 30 s: waiting for the drive to finish the erase
    // would be too slow to pass.
    QVERIFY2(QTest::qWaitFor([this] { return !result().isEmpty(); }, 10000),
             "the erase did not end within 10 s of Stop");
    qInfo("the erase ended %lld ms after Stop", stopping.elapsed());
    QVERIFY2(result().startsWith(QLatin1String("Stopped")), qPrintable(result()));
}

// Changes the description while the window is open and expects the list to follow without a click.
// The times go to the log, and the limits are wide enough for a slow machine.
void GuiTest::trayAndNewDriveShowInList()
{
    const QByteArray drive = "[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+RW\nstate=blank\n";
    openWindow(drive);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("W")), QStringLiteral("Blank"), 20000);
    // The monitor's tool needs its first run before it sees changes; a refresh requested by
    // a change before that would still show the new state, so wait for a change to be seen.
    QElapsedTimer timer;
    // Waits until W shows the new state. The extra lines are appended to the text of `drive`,
    // which ends with a line break inside section W, so a key such as tray=open belongs to that
    // drive.
    const auto change = [&](const QByteArray& description, const QString& state) {
        rewriteDrives(description);
        timer.start();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("W")), state, 10000);
        qInfo("drive W showed \"%s\" %lld ms after the change", qPrintable(state),
              timer.elapsed());
    };
    change(drive + "tray=open\n", QStringLiteral("No disc"));
    // The tray closes on the same disc, so the state must go back to blank and not stay at the
    // last one seen.
    change(drive + "tray=closed\n", QStringLiteral("Blank"));
    rewriteDrives(drive + "[X]\nproduct=BD WRITER\naddress=2,0,0\nmedia=BD-R\nstate=blank\n");
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("X")), QStringLiteral("Blank"), 10000);
    qInfo("the new drive X showed %lld ms after it was added", timer.elapsed());
    // W must still be listed once, next to the new drive.
    QCOMPARE(model()->rowCount(), 2);
}

// The job waits on a drive that does not answer. The window has to stay usable meanwhile, and Stop
// has to end the job.
void GuiTest::hangingDriveLeavesWindowResponsive()
{
    const QByteArray drive = "[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n"
                             "content=w.iso\n";
    openWindow(drive);
    // The fault is added only after the list has shown the disc, so that it meets the job and not
    // the first look at the drive.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("W")), QStringLiteral("Blank"), 20000);
    rewriteDrives(drive + "fault=hang\n");
    QVERIFY(writeFile(path(QStringLiteral("image.iso")), randomBytes(65536, 5)));
    child<QLineEdit>("imagePath")->setText(path(QStringLiteral("image.iso")));
    click("burnImageButton");

    // The event-loop probe: ticks of 20 ms keep coming while the drive's tool hangs.
    int ticks = 0;
    // Declared after the counter that its lambda refers to, so it is destroyed first.
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&ticks] { ++ticks; });
    probe.start(20);
    // Twenty-five ticks need at least half a second of running event loop. A thread blocked on the
    // drive would deliver none.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 25, 10000);
    // No result yet, so the ticks were counted while the job was still waiting for the drive.
    QVERIFY(result().isEmpty());
    // The widgets answer: another task page opens on a click.
    auto* tasks = child<QTabWidget>("tasks");
    QTabBar* tabs = tasks->tabBar();
    // The tab's rectangle is in the tab bar's coordinates, so the bar receives the click. Index 4
    // is the fifth page and depends on the order of the tabs.
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(4).center());
    QCOMPARE(tasks->currentIndex(), 4);
    const int before = ticks;
    // At least another 200 ms of ticks: opening the page must not have blocked the loop either.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 10, 10000);
    QVERIFY(result().isEmpty());

    QElapsedTimer stopping;
    stopping.start();
    click("stopButton");
    QVERIFY2(waitResult(), "the job on the hanging drive did not end after Stop");
    qInfo("the job ended %lld ms after Stop", stopping.elapsed());
    QVERIFY2(result().startsWith(QLatin1String("Stopped")), qPrintable(result()));
    // Tighter than the 30 s that waitResult allows, so a job that ends only after a long timeout
    // still fails.
    QVERIFY(stopping.elapsed() < 20000);
}

// Sets each option by key or mouse, as a user would, closes the window and looks for the same
// values in a second one on the same settings file.
void GuiTest::settingsAreRemembered()
{
    const QByteArray drives = "[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n"
                              "speeds=2770,5540,11080\n";
    openWindow(drives);
    auto* speed = child<QComboBox>("speedCombo");
    // The speeds come from the drive, so the combo box is complete only after it has been read.
    // The three rates are 2, 4 and 8 times 1385 kB/s, and "Fastest" makes four entries.
    QTRY_COMPARE_WITH_TIMEOUT(speed->count(), 4, 20000);  // Fastest, 2x, 4x, 8x
    QCOMPARE(speed->itemText(1), QStringLiteral("2x"));
    // Two steps down from "Fastest" at index 0 lead to index 2, "4x".
    QTest::keyClick(speed, Qt::Key_Down);
    QTest::keyClick(speed, Qt::Key_Down);
    QCOMPARE(speed->currentText(), QStringLiteral("4x"));
    // A check box takes clicks on its box and text only: click the box.
    for (const char* name : {"daoCheck", "udfCheck"}) {
        auto* box = child<QCheckBox>(name);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    }
    QTest::keyClick(child<QComboBox>("isoLevelCombo"), Qt::Key_Up);  // 3 -> 2
    auto* label = child<QLineEdit>("labelEdit");
    QTest::keyClicks(label, QStringLiteral("HOLIDAY"));
    // Return finishes the editing, as it would for a user; setting the text from code would not go
    // through this step.
    QTest::keyClick(label, Qt::Key_Return);
    // Destroying the window must leave the settings in the file. The folder stays, because cleanup
    // has not run.
    m_window.reset();

    openWindow(drives);
    // Fetched again, since the first window's widgets were deleted with it.
    speed = child<QComboBox>("speedCombo");
    // The remembered speed can be selected only after the drive's speeds are known, hence the
    // wait. The options below do not depend on a drive and must be right at once.
    QTRY_COMPARE_WITH_TIMEOUT(speed->currentText(), QStringLiteral("4x"), 20000);
    QVERIFY(child<QCheckBox>("daoCheck")->isChecked());
    QVERIFY(child<QCheckBox>("udfCheck")->isChecked());
    QCOMPARE(child<QComboBox>("isoLevelCombo")->currentData().toInt(), 2);
    QCOMPARE(child<QLineEdit>("labelEdit")->text(), QStringLiteral("HOLIDAY"));
}

// One drop after another into the same window, each of which must open the page for that kind of
// file and fill it in.
void GuiTest::droppedFilesGoToTheirTask()
{
    openWindow("[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n");
    // One byte is enough in these files: the choice of the page must come from names and folders,
    // not from valid contents.
    QVERIFY(writeFile(path(QStringLiteral("game.nrg")), "x"));
    QVERIFY(writeFile(path(QStringLiteral("one.wav")), "x"));
    // The upper-case ending checks that the case of the extension does not matter.
    QVERIFY(writeFile(path(QStringLiteral("two.WAV")), "x"));
    // A folder with BDMV inside must count as a Blu-ray folder; "photos", without one, as plain
    // data.
    QVERIFY(QDir().mkpath(path(QStringLiteral("Movie/BDMV"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("photos"))));
    QVERIFY(writeFile(path(QStringLiteral("notes=1.txt")), "x"));
    auto* tasks = child<QTabWidget>("tasks");
    // Plays a drop as two events sent directly to the window: it must accept the enter event
    // before the drop. `data` lives on the stack and outlasts both, because sendEvent returns only
    // after the event has been handled, so the checks after a drop need no wait.
    const auto drop = [this](const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names)
            urls << QUrl::fromLocalFile(path(name));
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = m_window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &dropped);
        QVERIFY(dropped.isAccepted());
    };
    drop({QStringLiteral("game.nrg")});
    QCOMPARE(tasks->currentWidget()->objectName(), QStringLiteral("imagePage"));
    QCOMPARE(child<QLineEdit>("imagePath")->text(), path(QStringLiteral("game.nrg")));
    drop({QStringLiteral("one.wav"), QStringLiteral("two.WAV")});
    QCOMPARE(tasks->currentWidget()->objectName(), QStringLiteral("audioPage"));
    QCOMPARE(child<QTableWidget>("audioTracks")->rowCount(), 2);
    // The second track in the order of the drop, with its title taken from the file name without
    // the extension.
    QCOMPARE(child<QTableWidget>("audioTracks")->item(1, 1)->text(), QStringLiteral("two"));
    drop({QStringLiteral("Movie")});
    QCOMPARE(tasks->currentWidget()->objectName(), QStringLiteral("blurayPage"));
    QCOMPARE(child<QLineEdit>("blurayPath")->text(), path(QStringLiteral("Movie")));
    drop({QStringLiteral("photos")});
    QCOMPARE(tasks->currentWidget()->objectName(), QStringLiteral("dataPage"));
    QVERIFY(child<QRadioButton>("folderRadio")->isChecked());
    QCOMPARE(child<QLineEdit>("folderPath")->text(), path(QStringLiteral("photos")));
    // A folder, a text file and a WAV file together fit no special page, so they become a
    // compilation, although the folder or the WAV file alone went elsewhere above.
    drop({QStringLiteral("photos"), QStringLiteral("notes=1.txt"), QStringLiteral("one.wav")});
    QVERIFY(child<QRadioButton>("projectRadio")->isChecked());
    auto* list = child<QTreeWidget>("projectList");
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("notes=1.txt"));
}

// Mixes a nested folder with a file whose name holds "=" and a blank, and has another program read
// the image, so an error shared by writing and reading cannot hide.
void GuiTest::savesCompilationAsIso()
{
    openWindow("[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n");
    QVERIFY(QDir().mkpath(path(QStringLiteral("docs/deep"))));
    QVERIFY(writeFile(path(QStringLiteral("docs/deep/readme.txt")), "hello\n"));
    const QByteArray notes = randomBytes(5000, 6);
    QVERIFY(writeFile(path(QStringLiteral("a=b notes.bin")), notes));
    m_window->addPaths({path(QStringLiteral("docs")), path(QStringLiteral("a=b notes.bin"))});
    QCOMPARE(child<QTreeWidget>("projectList")->topLevelItemCount(), 2);
    child<QLineEdit>("labelEdit")->setText(QStringLiteral("MIXED"));
    const QString output = path(QStringLiteral("out.iso"));
    answerDialogs([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        dialog->selectFile(output);
        // accept is protected in QFileDialog but can be reached by name as a slot. Queued, it runs
        // after this lambda has returned and the dialog is back in its own loop.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    click("saveDataIsoButton");
    QVERIFY2(waitResult(), "the image was not saved");
    QVERIFY2(result().startsWith(QLatin1String("Done")), qPrintable(result()));
    // Read back by xorriso, an outside reader.
    QProcess xorriso;
    // The osirrox option lets xorriso copy files out of the image to the disk; the whole tree
    // lands in "back".
    xorriso.start(QStringLiteral("/usr/bin/xorriso"),
                  {QStringLiteral("-indev"), output, QStringLiteral("-osirrox"), QStringLiteral("on"),
                   QStringLiteral("-extract"), QStringLiteral("/"), path(QStringLiteral("back"))});
    // False when the program could not be started as well as when it ran too long, so a machine
    // without xorriso fails here.
    QVERIFY(xorriso.waitForFinished(30000));
    QCOMPARE(xorriso.exitCode(), 0);
    QCOMPARE(readFile(path(QStringLiteral("back/docs/deep/readme.txt"))), QByteArray("hello\n"));
    QVERIFY(readFile(path(QStringLiteral("back/a=b notes.bin"))) == notes);
}

// Burns a folder without an image file made by the user in between, and reads the drive's content
// file back as an image.
void GuiTest::burnsFolderToDisc()
{
    openWindow("[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n"
               "content=w.iso\n");
    QVERIFY(QDir().mkpath(path(QStringLiteral("Holiday 2026/day 1"))));
    const QByteArray photo = randomBytes(700000, 10);
    QVERIFY(writeFile(path(QStringLiteral("Holiday 2026/day 1/beach.jpg")), photo));
    m_window->addPaths({path(QStringLiteral("Holiday 2026"))});
    // A single folder selects the folder mode and not the project list, which is why its name does
    // not become a level on the disc.
    QVERIFY(child<QRadioButton>("folderRadio")->isChecked());
    click("burnDataButton");
    QVERIFY2(waitResult(), "the folder burn did not end");
    QVERIFY2(result().startsWith(QLatin1String("Done")), qPrintable(result()));
    // The disc's content is an image with the folder's contents at its root, labelled with
    // the folder's name.
    QProcess xorriso;
    xorriso.start(QStringLiteral("/usr/bin/xorriso"),
                  {QStringLiteral("-indev"), path(QStringLiteral("w.iso")), QStringLiteral("-pvd_info"),
                   QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-extract"),
                   QStringLiteral("/"), path(QStringLiteral("back"))});
    QVERIFY(xorriso.waitForFinished(30000));
    QCOMPARE(xorriso.exitCode(), 0);
    // Here the volume label is looked for: the image file itself is called w.iso, so "Holiday
    // 2026" can come only from the label or another name inside the image.
    const QByteArray info = xorriso.readAllStandardOutput();
    QVERIFY2(info.contains("Holiday 2026"), info.constData());
    // The path starts at "day 1", directly below the root. A burn that kept the folder itself
    // would put the photo one level deeper.
    QVERIFY(readFile(path(QStringLiteral("back/day 1/beach.jpg"))) == photo);
}

// Two tracks of different length and contents, so a swapped order, a gap between them or a header
// written as sound would change the result.
void GuiTest::burnsAudioCdWithCdText()
{
    openWindow("[C]\nproduct=CD WRITER\naddress=1,2,0\nwrites=CD-R,CD-RW\nmedia=CD-R\n"
               "state=blank\ncontent=c.bin\n");
    const QByteArray first = wavFile(10, 7);
    const QByteArray second = wavFile(6, 8);
    QVERIFY(writeFile(path(QStringLiteral("intro.wav")), first));
    QVERIFY(writeFile(path(QStringLiteral("finale.wav")), second));
    m_window->addPaths({path(QStringLiteral("intro.wav")), path(QStringLiteral("finale.wav"))});
    child<QLineEdit>("albumTitle")->setText(QStringLiteral("Demo Album"));
    child<QLineEdit>("albumPerformer")->setText(QStringLiteral("The Band"));
    auto* tracks = child<QTableWidget>("audioTracks");
    // Titles start as the file names without extension; the next line then replaces the second
    // one, as a user editing the table would.
    QCOMPARE(tracks->item(0, 1)->text(), QStringLiteral("intro"));
    tracks->item(1, 1)->setText(QStringLiteral("Grand Finale"));
    click("burnAudioButton");
    QVERIFY2(waitResult(), "the audio burn did not end");
    QVERIFY2(result().startsWith(QLatin1String("Done")), qPrintable(result()));
    // The tracks' samples, as they stand in the WAV files after their 44-byte headers.
    QVERIFY(readFile(path(QStringLiteral("c.bin"))) == first.mid(44) + second.mid(44));
    const QByteArray cdText = readFile(path(QStringLiteral("c.bin.cdt")));
    // Searches the raw bytes, so each text must stand in the file unbroken. Of the CD-TEXT, only
    // the album's title and performer are checked here, not the track titles.
    QVERIFY2(cdText.contains("Demo Album") && cdText.contains("The Band"),
             "the CD-TEXT lacks the album's fields");
}

// Uses Project directly, without a window. A name that is changed on the way through the file
// would end up wrong on the disc.
void GuiTest::projectFileKeepsEveryName()
{
    // Names the line format must escape or protect, in a compilation saved and read again.
    const QStringList names = {QStringLiteral("a=b.txt"), QStringLiteral("back\\slash"),
                               QStringLiteral("#not a comment"), QStringLiteral(" leading blank"),
                               QStringLiteral("ends with \\"), QStringLiteral("Grüße.txt")};
    Project project;
    for (const QString& name : names) {
        QVERIFY(writeFile(path(name), "x"));
        QVERIFY2(project.add(path(name)), qPrintable(name));
    }
    // The disc cannot hold two entries of one name, so the second is renamed with its number
    // before the extension: "a=b (2).txt".
    QVERIFY(project.add(path(QStringLiteral("a=b.txt"))));  // the same name again
    // A path that does not exist is refused and leaves no entry, which the count of names plus one
    // below confirms.
    QVERIFY(!project.add(path(QStringLiteral("missing"))));
    const QString file = path(QStringLiteral("compilation.txt"));
    QVERIFY(project.save(file));
    Project read;
    QVERIFY(read.load(file));
    QCOMPARE(read.entries().size(), names.size() + 1);
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(read.entries()[i].discName, names[i]);
        QCOMPARE(read.entries()[i].localPath, path(names[i]));
    }
    QCOMPARE(read.entries().last().discName, QStringLiteral("a=b (2).txt"));

    // Hand-written lines: comments, a relative local path, a folder's contents at the root.
    QVERIFY(read.fromText("\xEF\xBB\xBF# photos\r\nFotos/2024=pics\n\n=/srv/extras\n", m_dir->path()));
    // Two and not nine: reading replaces the entries that were there.
    QCOMPARE(read.entries().size(), 2);
    QCOMPARE(read.entries()[0].discName, QStringLiteral("Fotos/2024"));
    QCOMPARE(read.entries()[0].localPath, path(QStringLiteral("pics")));
    QCOMPARE(read.entries()[1].discName, QString());
    QVERIFY(!read.fromText("no separator here\n", m_dir->path()));
    // A text that is refused leaves the entries of the last good one in place.
    QCOMPARE(read.entries().size(), 2);
}

// The outcome column is a part of the result's text and not the whole of it. Byte 100,000 lies in
// sector 48, since 100,000 / 2048 is 48.8, and that sector starts at 48 × 2048 = 98,304, the
// number the message must give.
void GuiTest::verifyTellsResult_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("outcome");
    // An image is compared with its file, sector by sector; a folder's image is streamed
    // and known by its checksum only.
    QTest::newRow("good image") << false << QByteArray() << QStringLiteral("Done: the disc in "
                                   "drive W is written. Verified: the disc in drive W holds exactly what was written.");
    QTest::newRow("corrupt image") << false << QByteArray("fault=corrupt@100000\n")
                                   << QStringLiteral("The first sector that differs is sector 48 "
                                                     "(at byte 98,304) of the disc in drive W.");
    QTest::newRow("corrupt folder") << true << QByteArray("fault=corrupt@100000\n")
                                    << QStringLiteral("differs from what was written (the data "
                                                      "was compared by its checksum");
}

void GuiTest::verifyTellsResult()
{
    QFETCH(bool, folder);
    QFETCH(QByteArray, fault);
    QFETCH(QString, outcome);
    // The fault line is appended to section W, so it belongs to this drive; an empty one leaves
    // the drive in order.
    openWindow("[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\nstate=blank\n"
               "content=w.iso\n" + fault);
    // 300 sectors are 614,400 bytes, so the damaged place at byte 100,000 lies well inside the
    // data.
    const QByteArray data = randomBytes(300 * 2048, 12);
    if (folder) {
        QVERIFY(QDir().mkpath(path(QStringLiteral("photos"))));
        QVERIFY(writeFile(path(QStringLiteral("photos/a.jpg")), data));
        m_window->addPaths({path(QStringLiteral("photos"))});
    } else {
        QVERIFY(writeFile(path(QStringLiteral("image.iso")), data));
        child<QLineEdit>("imagePath")->setText(path(QStringLiteral("image.iso")));
    }
    auto* verify = child<QCheckBox>("verifyCheck");
    QTest::mouseClick(verify, Qt::LeftButton, Qt::NoModifier, QPoint(8, verify->height() / 2));
    QVERIFY(verify->isChecked());
    // Before the click, so that the first step is not missed.
    recordSteps();
    click(folder ? "burnDataButton" : "burnImageButton");
    QVERIFY2(waitResult(), "the burn did not end");
    QVERIFY2(result().contains(outcome), qPrintable(result()));
    // "Done" must appear exactly when there is no fault: a failed verify may not be reported as a
    // success.
    QCOMPARE(result().startsWith(QLatin1String("Done")), fault.isEmpty());
    if (!fault.isEmpty())
        QVERIFY2(result().contains(QLatin1String("does not hold what was written")), qPrintable(result()));
    // The verify is a step of its own, with its own percent, after the writing.
    const QStringList seen = steps();
    // A QStringList matches a regular expression against the whole entry, so the pattern needs its
    // open end to cover the bar's format.
    const int writing = seen.indexOf(QRegularExpression(QStringLiteral("^Writing to drive W.*")));
    const int verifying = seen.indexOf(
        QStringLiteral("Verifying: reading the disc in drive W back... | Verify %p%"));
    // indexOf gives -1 for a step that never came. Both must be there, with the verify after the
    // writing.
    QVERIFY2(writing >= 0 && verifying > writing, qPrintable(seen.join(QLatin1Char('\n'))));
    if (!folder)
        saveScreenshot(laidOut(m_window.get()),
                       fault.isEmpty() ? QStringLiteral("verified") : QStringLiteral("verify-failed"));
}

// One window and two drives with the same disc: R reads it to the end and E fails at byte 100,000.
// Their empty list of writable discs makes them plain readers, which must still be offered as a
// source.
void GuiTest::savesDiscAsImage()
{
    // 700 sectors and a half: the image holds the last sector padded with zeros, as a drive
    // reads it.
    const QByteArray data = randomBytes(700 * 2048 + 1024, 13);
    QVERIFY(writeFile(path(QStringLiteral("disc.bin")), data));
    openWindow("[R]\nproduct=DVD READER\naddress=1,0,0\nwrites=\nmedia=DVD-ROM\n"
               "content=disc.bin\n"
               "[E]\nproduct=DVD READER\naddress=1,1,0\nwrites=\nmedia=DVD-ROM\n"
               "content=disc.bin\nfault=read-error@100000\n");
    child<QTabWidget>("tasks")->setCurrentWidget(child<QWidget>("copyPage"));
    chooseIn("copySource", QStringLiteral("R"));
    // The answer below refers to these two variables, so giving them new values is enough to reuse
    // it for the second drive.
    QString output = path(QStringLiteral("saved disc.iso"));
    QString letter = QStringLiteral("R");
    answerDialogs([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        QVERIFY2(dialog->windowTitle().contains(QStringLiteral("drive ") + letter),
                 qPrintable(dialog->windowTitle()));
        dialog->selectFile(output);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    recordSteps();
    click("saveDiscButton");
    QVERIFY2(waitResult(), "the disc was not saved");
    QCOMPARE(result(), QStringLiteral("Done: the disc in drive R was saved as %1.").arg(output));
    QVERIFY(readFile(output) == data + QByteArray(1024, '\0'));
    QVERIFY2(steps().contains(QStringLiteral("Reading the disc in drive R into saved disc.iso... "
                                             "| Read %p%")),
             qPrintable(steps().join(QLatin1Char('\n'))));
    saveScreenshot(laidOut(m_window.get()), QStringLiteral("disc-saved"));

    // A sector that stays unreadable fails the save, in words, with the tool's own line.
    letter = QStringLiteral("E");
    output = path(QStringLiteral("unreadable.iso"));
    chooseIn("copySource", letter);
    click("saveDiscButton");
    // Waits for this job's own text. The label held "Done" from the first one, and waitResult
    // might return on that.
    QTRY_VERIFY_WITH_TIMEOUT(result().startsWith(QLatin1String("Failed")), kJobDeadlineMs);
    QVERIFY2(result().contains(QLatin1String("The disc could not be read"))
                 && result().contains(QLatin1String("sector 48")),
             qPrintable(result()));
}

// The case of two drives without a blank disc is left out, because nothing asks for a disc there.
void GuiTest::copiesDisc_data()
{
    QTest::addColumn<bool>("oneDrive");
    QTest::addColumn<bool>("blankPutIn");  // the answer to the blank-disc dialog
    QTest::newRow("two drives") << false << true;
    QTest::newRow("one drive") << true << true;
    QTest::newRow("one drive, no blank disc") << true << false;
}

// With two drives the copy runs straight across. With one drive the source is read first, then a
// dialog asks for a blank disc, and writing follows only if one was put in.
void GuiTest::copiesDisc()
{
    QFETCH(bool, oneDrive);
    QFETCH(bool, blankPutIn);
    const QByteArray data = randomBytes(900 * 2048, 14);
    QVERIFY(writeFile(path(QStringLiteral("source.bin")), data));
    // A DVD+R writer holding a DVD-ROM disc, so the same drive can be both source and target.
    const QByteArray source = "[S]\nproduct=DVD WRITER\naddress=1,0,0\nwrites=DVD+R\n"
                              "media=DVD-ROM\ncontent=source.bin\n";
    const QByteArray target = "[W]\nproduct=DVD WRITER\naddress=1,1,0\nmedia=DVD+R\n"
                              "state=blank\ncontent=copy.bin\n";
    openWindow(oneDrive ? source : source + target);
    child<QTabWidget>("tasks")->setCurrentWidget(child<QWidget>("copyPage"));
    chooseIn("copySource", QStringLiteral("S"));
    chooseIn("copyTarget", oneDrive ? QStringLiteral("S") : QStringLiteral("W"));
    QStringList asked;
    answerDialogs([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        // The object name is kept with the text, so the check below can tell which dialog it was.
        asked << box->objectName() + QStringLiteral(": ") + box->text();
        if (!blankPutIn) {
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                              Qt::LeftButton);
            return;
        }
        saveScreenshot(windowWithDialog(m_window.get(), box), QStringLiteral("question-insert-blank"));
        // The user takes the source out and puts a blank disc in.
        rewriteDrives("[S]\nproduct=DVD WRITER\naddress=1,0,0\nwrites=DVD+R\nmedia=DVD+R\n"
                      "state=blank\ncontent=copy.bin\n");
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("acceptButton")),
                          Qt::LeftButton);
    });
    recordSteps();
    click("copyDiscButton");
    QVERIFY2(waitResult(), "the copy did not end");
    // Checked for each outcome: the copy must not write to the source.
    QVERIFY(readFile(path(QStringLiteral("source.bin"))) == data);
    if (!blankPutIn) {
        QCOMPARE(asked.size(), 1);
        // Declining has a message of its own, neither "Failed" nor "Stopped", and it names the
        // drive.
        QVERIFY2(result().startsWith(QLatin1String("Not copied: no blank disc was put in drive S")),
                 qPrintable(result()));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("copy.bin"))));
        return;
    }
    QVERIFY2(result().startsWith(QLatin1String("Done")), qPrintable(result()));
    QVERIFY(readFile(path(QStringLiteral("copy.bin"))) == data);
    const QStringList seen = steps();
    if (oneDrive) {
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith(QLatin1String("insertBlankQuestion: The disc in drive S has "
                                                   "been read.")),
                 qPrintable(asked[0]));
        // One drive needs two steps, each with its own percent, and all reading comes before the
        // writing.
        const int reading = seen.indexOf(
            QStringLiteral("Reading the disc in drive S for the copy... | Read %p%"));
        const int writing = seen.indexOf(QStringLiteral("Writing the copy to drive S... | %p%"));
        QVERIFY2(reading >= 0 && writing > reading, qPrintable(seen.join(QLatin1Char('\n'))));
    } else {
        QVERIFY(asked.isEmpty());
        // With two drives there is one step for the whole copy, and its bar counts it as a single
        // job.
        QVERIFY2(seen.contains(QStringLiteral("Copying the disc in drive S to drive W... | %p%")),
                 qPrintable(seen.join(QLatin1Char('\n'))));
    }
}

// The counterpart of stopEndsPacedBurn for reading: here the job writes to a file of the user, so
// the result must also say what became of that file.
void GuiTest::stopEndsDiscRead()
{
    // 16 MiB read at 1000 kB/s: 17 s unless stopped.
    const int size = 16 * 1024 * 1024;
    QVERIFY(writeFile(path(QStringLiteral("disc.bin")), randomBytes(size, 15)));
    openWindow("[R]\nproduct=DVD WRITER\naddress=1,0,0\nmedia=DVD-ROM\ncontent=disc.bin\n"
               "rate=1000\n");
    child<QTabWidget>("tasks")->setCurrentWidget(child<QWidget>("copyPage"));
    const QString output = path(QStringLiteral("part.iso"));
    answerDialogs([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        dialog->selectFile(output);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    click("saveDiscButton");
    auto* bar = child<QProgressBar>("progressBar");
    // About 839 kB read, so the file has been started and most of the disc is still to come.
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 5, 20000);
    QVERIFY2(child<QLabel>("stepLabel")->text().startsWith(QLatin1String("Reading the disc")),
             qPrintable(child<QLabel>("stepLabel")->text()));
    saveScreenshot(m_window->grab().toImage(), QStringLiteral("reading"));
    click("stopButton");
    QVERIFY2(waitResult(), "the stopped read did not end");
    QVERIFY2(result().startsWith(QLatin1String("Stopped. The file")), qPrintable(result()));
    // Holds for a partial file and also for one that was removed, whose size is given as 0.
    QVERIFY(QFileInfo(output).size() < size);
    // Saving must be possible again after the stop.
    QVERIFY(child<QPushButton>("saveDiscButton")->isEnabled());
}

// Creates the QApplication that the widgets need and runs the tests. The moc file is included
// below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(GuiTest)
#include "test_gui.moc"
