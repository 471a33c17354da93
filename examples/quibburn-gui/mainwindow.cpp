/*
 * Builds the application's window and turns its input into burn, erase, copy and image jobs. A
 * page's action checks its fields, fills a JobRequest from requestFor() and hands it to run(),
 * which marks the drives busy, locks the start controls and starts the JobRunner. The runner's
 * signals come back to the step label, progress bar and details line, its questions go through
 * ask(), and onFinished() undoes what run() set up. Drive changes arrive separately from the
 * DriveWatcher. The wanted drive and speed are remembered apart from what the widgets show, so a
 * choice can outlast a list that lacks it.
 */
#include "mainwindow.h"

#include "drivemodel.h"
#include "drivewatcher.h"

#include <quibburnercdr/disctypes.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

// Files the library reads as disc images.
const char* const kImageExtensions[] = {"iso", "tmp", "nrg", "mdf", "bin", "img",
                                        "cdi", "pdi", "b5i", "b6i", "dmg"};

// Looks at the last suffix only and ignores case, so "disc.old.ISO" counts as an image. The path
// need not exist; addPaths() tests for a file separately.
bool isImageFile(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    for (const char* known : kImageExtensions) {
        if (extension == QLatin1String(known))
            return true;
    }
    return false;
}

// Judges by the name alone. The content is not opened here, so the sample format is not checked.
bool isWavFile(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0;
}

// Expects the folder that contains BDMV, not BDMV itself. An empty path is not a directory and
// gives false, so callers can pass an unfilled field.
bool isBlurayFolder(const QString& path)
{
    return QFileInfo(path).isDir() && QFileInfo(QDir(path).filePath(QStringLiteral("BDMV"))).isDir();
}

// The button is made without a parent; it gets one when its layout is installed on a widget. The
// object name identifies it to style sheets and to findChild().
QPushButton* button(const QString& text, const char* name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    return b;
}

// A path field and its Browse button on one row.
QHBoxLayout* pathRow(QLineEdit* edit, QPushButton* browse)
{
    auto* row = new QHBoxLayout;
    row->addWidget(edit);
    row->addWidget(browse);
    return row;
}

// A page's buttons, right-aligned in the order given.
QHBoxLayout* actionRow(std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : buttons)
        row->addWidget(b);
    return row;
}

QLineEdit* pathEdit(const char* name, const QString& placeholder)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    // Drops go to the window, which knows where each kind of file belongs.
    edit->setAcceptDrops(false);
    return edit;
}

// Hours are not padded, minutes and seconds are. 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2
// and 3725 % 60 = 5, so "1:02:05".
QString clockText(int seconds)
{
    // A negative value would put minus signs into the parts, so it is shown as 0:00:00.
    seconds = qMax(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Passed to each file dialog of this window, so they are all Qt's own widgets and not the
// platform's. Folder dialogs add ShowDirsOnly to it.
const QFileDialog::Options kDialogOptions = QFileDialog::DontUseNativeDialog;

} // namespace

// With no settings file, QSettings() finds its place from the organization and application names,
// which must therefore be set on QApplication before the window is made. A given file name selects
// an INI file instead. The watcher, model and runner are children of the window.
MainWindow::MainWindow(const QString& settingsFile, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settingsFile.isEmpty()
                     ? std::make_unique<QSettings>()
                     : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat))
    , m_watcher(new DriveWatcher(this))
    , m_driveModel(new DriveModel(this))
    , m_runner(new JobRunner(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(tr("quibburn - burn discs"));
    setAcceptDrops(true);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    // The build functions create the widgets that the connections and loadSettings() below use, so
    // all of them must have run before that point.
    layout->addWidget(buildDrives(), 1);
    auto* middle = new QHBoxLayout;
    m_tasks = new QTabWidget;
    m_tasks->setObjectName(QStringLiteral("tasks"));
    m_tasks->addTab(buildImagePage(), tr("Image"));
    m_tasks->addTab(buildDataPage(), tr("Data disc"));
    m_tasks->addTab(buildBlurayPage(), tr("Blu-ray"));
    m_tasks->addTab(buildAudioPage(), tr("Audio CD"));
    m_tasks->addTab(buildErasePage(), tr("Erase"));
    m_tasks->addTab(buildCopyPage(), tr("Copy disc"));
    middle->addWidget(m_tasks, 3);
    middle->addWidget(buildSettings(), 1);
    layout->addLayout(middle, 2);
    layout->addWidget(buildProgress());
    setCentralWidget(central);
    statusBar()->showMessage(tr("Looking for drives..."));

    connect(m_watcher, &DriveWatcher::drivesChanged, this, &MainWindow::onDrivesChanged);
    // Only a failure is reported. A tray that did move leaves the status bar as it was.
    connect(m_watcher, &DriveWatcher::trayMoved, this,
            [this](const QString& letter, bool eject, bool ok) {
                if (!ok)
                    statusBar()->showMessage(
                        eject ? tr("The tray of drive %1 did not open.").arg(letter)
                              : tr("The tray of drive %1 did not close.").arg(letter));
            });
    // The runner calls back here when a check needs the user's decision, and the returned bool
    // tells it whether to go on.
    m_runner->setAsker([this](const CheckQuestion& question) { return ask(question); });
    connect(m_runner, &JobRunner::stepChanged, this, &MainWindow::onStepChanged);
    connect(m_runner, &JobRunner::progressChanged, m_progressBar, &QProgressBar::setValue);
    connect(m_runner, &JobRunner::writtenChanged, this, [this](qint64 bytes) {
        m_writtenBytes = bytes;
        updateDetails();
    });
    connect(m_runner, &JobRunner::remainingChanged, this, [this](int seconds) {
        m_remainSeconds = seconds;
        updateDetails();
    });
    // Track numbers are used for audio jobs only. Once a stop was asked for they are ignored, so
    // that they do not overwrite "Stopping...".
    connect(m_runner, &JobRunner::trackChanged, this, [this](int track) {
        // Audio CDs have a track per file: say which one is being written.
        const JobRequest& r = m_runner->request();
        if (r.kind == JobRequest::BurnAudio && !m_runner->isStopping())
            m_stepLabel->setText(tr("Writing track %1 of %2 to drive %3...")
                                     .arg(track)
                                     .arg(r.tracks.size())
                                     .arg(r.drive));
    });
    // Replaces the total set in run() with the number of bytes the job reports it needs, and the
    // details line can then say "x of y written".
    connect(m_runner, &JobRunner::discRead, this, [this](const DiscFacts&, qint64 needed) {
        m_totalBytes = needed;
        updateDetails();
    });
    connect(m_runner, &JobRunner::finished, this, &MainWindow::onFinished);

    // Must come before the watcher starts: the first drive list is matched against the wanted
    // drive that is read here.
    loadSettings();
    // Puts the window in its idle state: start controls on, Stop off, label "Ready".
    setRunning(false);
    resize(1000, 780);
    // Started last, when the connections exist and the settings are loaded, so that the first
    // drive list finds its handler ready.
    m_watcher->start();
}

MainWindow::~MainWindow()
{
    // Done while the child widgets still exist, since the values are read from them.
    saveSettings();
    // The job goes first: it may still use the drive the watcher would probe.
    delete m_runner;
    // Deleting a child also takes it off its parent's list, so it is not deleted twice. Because
    // this happens in the destructor's body, the runner is gone before the members are destroyed,
    // among them the temporary project file a job may be reading.
    m_runner = nullptr;
}

QWidget* MainWindow::buildDrives()
{
    auto* box = new QGroupBox(tr("Drives"));
    auto* layout = new QVBoxLayout(box);
    m_driveTable = new QTableView;
    m_driveTable->setObjectName(QStringLiteral("driveTable"));
    // The model must be set before the selection model is connected below, because setModel()
    // gives the view a new selection model and a connection to an earlier one would be lost.
    m_driveTable->setModel(m_driveModel);
    m_driveTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_driveTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_driveTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_driveTable->verticalHeader()->hide();
    m_driveTable->horizontalHeader()->setStretchLastSection(true);
    m_driveTable->setAlternatingRowColors(true);
    layout->addWidget(m_driveTable);
    // Follows the selection, by the user or by selectDrive(). When the list empties and no row is
    // current, the wanted letter is kept, so the same drive can be chosen again when it returns.
    // The speeds are rebuilt in both cases.
    connect(m_driveTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    m_wantedDrive = m_driveModel->drives().value(current.row()).letter;
                updateSpeeds();
            });

    auto* row = new QHBoxLayout;
    m_ejectButton = button(tr("Open tray"), "ejectButton");
    m_loadButton = button(tr("Close tray"), "loadButton");
    row->addWidget(new QLabel(tr("The list follows drives and discs as they come and go.")));
    row->addStretch();
    row->addWidget(m_ejectButton);
    row->addWidget(m_loadButton);
    layout->addLayout(row);
    // Shared by both buttons. They capture it by value because this local variable is gone when
    // the function returns.
    const auto tray = [this](bool eject) {
        const QString letter = selectedDrive();
        if (!letter.isEmpty())
            m_watcher->moveTray(letter, eject);
    };
    connect(m_ejectButton, &QPushButton::clicked, this, [tray] { tray(true); });
    connect(m_loadButton, &QPushButton::clicked, this, [tray] { tray(false); });
    // Controls in this list are disabled by setRunning() while a job runs. A new control that
    // starts a job or moves a tray must be added to it.
    m_startControls << m_ejectButton << m_loadButton;
    return box;
}

// Burning and converting share one path field; burnImage() and convertImage() read it when
// clicked.
QWidget* MainWindow::buildImagePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("imagePage"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(tr("Burn a disc image (ISO, or NRG, MDF, BIN/IMG, CDI, PDI, "
                                    "B5I/B6I, DMG), or convert one to an ISO file.")));
    m_imagePath = pathEdit("imagePath", tr("Image file"));
    auto* browse = button(tr("Browse..."), "imageBrowse");
    layout->addLayout(pathRow(m_imagePath, browse));
    auto* burn = button(tr("Burn image"), "burnImageButton");
    auto* convert = button(tr("Convert to ISO..."), "convertImageButton");
    layout->addLayout(actionRow({convert, burn}));
    layout->addStretch();
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, tr("Choose an image"), m_imagePath->text(),
            tr("Disc images (*.iso *.nrg *.mdf *.bin *.img *.cdi *.pdi *.b5i *.b6i *.dmg);;"
               "All files (*)"),
            nullptr, kDialogOptions);
        // A cancelled dialog returns an empty string, and the path already entered then stays.
        if (!file.isEmpty())
            m_imagePath->setText(file);
    });
    connect(burn, &QPushButton::clicked, this, &MainWindow::burnImage);
    connect(convert, &QPushButton::clicked, this, &MainWindow::convertImage);
    // Browse is left out, so the next image can be chosen during a job. The running job is not
    // affected, as its request took the path when it was made.
    m_startControls << burn << convert;
    return page;
}

// Holds two kinds of source on one page, and the radio buttons decide which of them burnData() and
// saveDataIso() use. The buttons exclude each other because they share the page as parent.
QWidget* MainWindow::buildDataPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dataPage"));
    auto* layout = new QVBoxLayout(page);
    m_folderRadio = new QRadioButton(tr("A folder (its contents become the disc's root):"));
    m_folderRadio->setObjectName(QStringLiteral("folderRadio"));
    m_projectRadio = new QRadioButton(tr("A compilation of files and folders:"));
    m_projectRadio->setObjectName(QStringLiteral("projectRadio"));
    m_folderRadio->setChecked(true);
    layout->addWidget(m_folderRadio);
    m_folderPath = pathEdit("folderPath", tr("Folder"));
    auto* browse = button(tr("Browse..."), "folderBrowse");
    layout->addLayout(pathRow(m_folderPath, browse));
    layout->addWidget(m_projectRadio);
    auto* lists = new QHBoxLayout;
    m_projectList = new QTreeWidget;
    m_projectList->setObjectName(QStringLiteral("projectList"));
    m_projectList->setHeaderLabels({tr("On the disc"), tr("From")});
    m_projectList->setRootIsDecorated(false);
    m_projectList->setAcceptDrops(false);
    lists->addWidget(m_projectList);
    auto* side = new QVBoxLayout;
    auto* addFiles = button(tr("Add files..."), "addFilesButton");
    auto* addFolder = button(tr("Add folder..."), "addFolderButton");
    auto* remove = button(tr("Remove"), "removeEntryButton");
    auto* open = button(tr("Open project..."), "openProjectButton");
    auto* save = button(tr("Save project..."), "saveProjectButton");
    for (QPushButton* b : {addFiles, addFolder, remove, open, save})
        side->addWidget(b);
    side->addStretch();
    lists->addLayout(side);
    layout->addLayout(lists);
    auto* burn = button(tr("Burn"), "burnDataButton");
    auto* iso = button(tr("Save as ISO..."), "saveDataIsoButton");
    layout->addLayout(actionRow({iso, burn}));

    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, tr("Choose a folder"), m_folderPath->text(),
            kDialogOptions | QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty()) {
            m_folderPath->setText(folder);
            // Choosing a folder also selects the folder source; otherwise Burn could still take
            // the compilation.
            m_folderRadio->setChecked(true);
        }
    });
    // Several files can be added at once. An empty selection changes neither the compilation nor
    // the radio button.
    connect(addFiles, &QPushButton::clicked, this, [this] {
        const QStringList files = QFileDialog::getOpenFileNames(
            this, tr("Add files"), QString(), QString(), nullptr, kDialogOptions);
        for (const QString& file : files)
            m_project.add(file);
        if (!files.isEmpty())
            m_projectRadio->setChecked(true);
        refreshProjectList();
    });
    connect(addFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, tr("Add a folder"), QString(), kDialogOptions | QFileDialog::ShowDirsOnly);
        // The source switches to the compilation only if the folder was really added; a refused
        // one leaves the choice as it was.
        if (!folder.isEmpty() && m_project.add(folder))
            m_projectRadio->setChecked(true);
        refreshProjectList();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // The row number serves as index into the project, which works because
        // refreshProjectList() makes one top-level item per entry in the same order. Sorting the
        // tree would break this. With no current item the index is -1.
        m_project.removeAt(m_projectList->indexOfTopLevelItem(m_projectList->currentItem()));
        refreshProjectList();
    });
    connect(open, &QPushButton::clicked, this, &MainWindow::openProject);
    connect(save, &QPushButton::clicked, this, &MainWindow::saveProject);
    connect(burn, &QPushButton::clicked, this, &MainWindow::burnData);
    connect(iso, &QPushButton::clicked, this, &MainWindow::saveDataIso);
    m_startControls << burn << iso;
    return page;
}

// Both actions of this page check the folder again with isBlurayFolder(), so a path chosen or
// typed here is not tested yet.
QWidget* MainWindow::buildBlurayPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("blurayPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(tr("Burn a Blu-ray folder (the folder that holds BDMV) as a "
                                    "UDF 2.50 disc, or save it as an ISO file.")));
    m_blurayPath = pathEdit("blurayPath", tr("Blu-ray folder"));
    auto* browse = button(tr("Browse..."), "blurayBrowse");
    layout->addLayout(pathRow(m_blurayPath, browse));
    auto* burn = button(tr("Burn Blu-ray"), "burnBlurayButton");
    auto* iso = button(tr("Save as ISO..."), "saveBlurayIsoButton");
    layout->addLayout(actionRow({iso, burn}));
    layout->addStretch();
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, tr("Choose a Blu-ray folder"), m_blurayPath->text(),
            kDialogOptions | QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty())
            m_blurayPath->setText(folder);
    });
    connect(burn, &QPushButton::clicked, this, &MainWindow::burnBluray);
    connect(iso, &QPushButton::clicked, this, &MainWindow::saveBlurayIso);
    m_startControls << burn << iso;
    return page;
}

// Column 0 carries the file, and columns 1 to 3 the title, performer and ISRC that burnAudio()
// reads by number. Changing the column order means changing addAudioTracks() and burnAudio() as
// well.
QWidget* MainWindow::buildAudioPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("audioPage"));
    auto* layout = new QVBoxLayout(page);
    auto* album = new QFormLayout;
    m_albumTitle = new QLineEdit;
    m_albumTitle->setObjectName(QStringLiteral("albumTitle"));
    m_albumPerformer = new QLineEdit;
    m_albumPerformer->setObjectName(QStringLiteral("albumPerformer"));
    m_upcEan = new QLineEdit;
    m_upcEan->setObjectName(QStringLiteral("upcEan"));
    album->addRow(tr("Album title:"), m_albumTitle);
    album->addRow(tr("Performer:"), m_albumPerformer);
    album->addRow(tr("UPC/EAN:"), m_upcEan);
    layout->addLayout(album);
    m_audioTracks = new QTableWidget(0, 4);
    m_audioTracks->setObjectName(QStringLiteral("audioTracks"));
    m_audioTracks->setHorizontalHeaderLabels({tr("WAV file"), tr("Title"), tr("Performer"),
                                              tr("ISRC")});
    m_audioTracks->horizontalHeader()->setStretchLastSection(true);
    m_audioTracks->setAcceptDrops(false);
    layout->addWidget(m_audioTracks);
    auto* actions = new QHBoxLayout;
    auto* add = button(tr("Add WAV files..."), "addTracksButton");
    auto* remove = button(tr("Remove"), "removeTrackButton");
    auto* burn = button(tr("Burn audio CD"), "burnAudioButton");
    actions->addWidget(add);
    actions->addWidget(remove);
    actions->addStretch();
    actions->addWidget(burn);
    layout->addLayout(actions);
    // Cancelling gives an empty list, which adds no rows.
    connect(add, &QPushButton::clicked, this, [this] {
        addAudioTracks(QFileDialog::getOpenFileNames(this, tr("Add WAV files"), QString(),
                                                     tr("WAV files (*.wav *.WAV)"), nullptr,
                                                     kDialogOptions));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no cell is current, and then there is nothing to remove.
        if (m_audioTracks->currentRow() >= 0)
            m_audioTracks->removeRow(m_audioTracks->currentRow());
    });
    connect(burn, &QPushButton::clicked, this, &MainWindow::burnAudio);
    m_startControls << burn;
    return page;
}

// Only the Full button is kept as a member. The two exclude each other, so "not full" means fast.
QWidget* MainWindow::buildErasePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("erasePage"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(tr("Erase a rewritable disc (CD-RW, DVD-RW, DVD+RW, DVD-RAM, "
                                    "BD-RE).")));
    auto* fast = new QRadioButton(tr("Fast: makes the disc look empty (a minute or less)"));
    fast->setObjectName(QStringLiteral("eraseFast"));
    m_eraseFull = new QRadioButton(tr("Full: overwrites the whole disc (takes as long as "
                                      "writing it)"));
    m_eraseFull->setObjectName(QStringLiteral("eraseFull"));
    // Fast is the choice at each start; it is not among the stored settings.
    fast->setChecked(true);
    layout->addWidget(fast);
    layout->addWidget(m_eraseFull);
    auto* erase = button(tr("Erase disc"), "eraseButton");
    layout->addLayout(actionRow({erase}));
    layout->addStretch();
    connect(erase, &QPushButton::clicked, this, &MainWindow::eraseDisc);
    m_startControls << erase;
    return page;
}

// Has its own drive boxes, separate from the table above, since a copy needs two drives.
// updateCopyDrives() fills them when the drive list changes.
QWidget* MainWindow::buildCopyPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("copyPage"));
    auto* layout = new QVBoxLayout(page);
    auto* intro = new QLabel(tr("Save the data of a disc as an ISO image, or copy a data disc "
                                "to a blank disc. With the same drive for both, the disc is "
                                "read first and the application asks for the blank disc."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    m_copySource = new QComboBox;
    m_copySource->setObjectName(QStringLiteral("copySource"));
    m_copyTarget = new QComboBox;
    m_copyTarget->setObjectName(QStringLiteral("copyTarget"));
    form->addRow(tr("Disc to read (source):"), m_copySource);
    form->addRow(tr("Write the copy in (target):"), m_copyTarget);
    layout->addLayout(form);
    auto* save = button(tr("Save disc as image..."), "saveDiscButton");
    auto* copy = button(tr("Copy disc..."), "copyDiscButton");
    layout->addLayout(actionRow({save, copy}));
    layout->addStretch();
    connect(save, &QPushButton::clicked, this, &MainWindow::saveDiscImage);
    connect(copy, &QPushButton::clicked, this, &MainWindow::copyDisc);
    // The two boxes are locked with the buttons, so during a job they keep showing the drives it
    // was started with.
    m_startControls << save << copy << m_copySource << m_copyTarget;
    return page;
}

// The settings here apply to jobs from every page through requestFor(). Each change is saved at
// once.
QWidget* MainWindow::buildSettings()
{
    auto* box = new QGroupBox(tr("Settings"));
    box->setObjectName(QStringLiteral("settingsBox"));
    auto* form = new QFormLayout(box);
    m_speedCombo = new QComboBox;
    m_speedCombo->setObjectName(QStringLiteral("speedCombo"));
    m_daoCheck = new QCheckBox(tr("Disc at once (DAO)"));
    m_daoCheck->setObjectName(QStringLiteral("daoCheck"));
    m_isoLevelCombo = new QComboBox;
    m_isoLevelCombo->setObjectName(QStringLiteral("isoLevelCombo"));
    // The level itself is stored as item data, and requestFor() and saveSettings() read that
    // instead of the text. loadSettings() relies on the order as well: level n is at index n - 1.
    m_isoLevelCombo->addItem(tr("1 (8.3 names)"), 1);
    m_isoLevelCombo->addItem(tr("2 (31 characters)"), 2);
    m_isoLevelCombo->addItem(tr("3 (files of 4 GB and more)"), 3);
    m_udfCheck = new QCheckBox(tr("Add UDF"));
    m_udfCheck->setObjectName(QStringLiteral("udfCheck"));
    m_labelEdit = new QLineEdit;
    m_labelEdit->setObjectName(QStringLiteral("labelEdit"));
    m_labelEdit->setPlaceholderText(tr("the source's name"));
    m_fullEraseCheck = new QCheckBox(tr("Full erase of a used disc"));
    m_fullEraseCheck->setObjectName(QStringLiteral("fullEraseCheck"));
    m_verifyCheck = new QCheckBox(tr("Verify written data"));
    m_verifyCheck->setObjectName(QStringLiteral("verifyCheck"));
    m_verifyCheck->setToolTip(tr("After a data burn or a copy, read the disc back and compare "
                                 "it with what was written (audio CDs are not verified)."));
    form->addRow(tr("Write speed:"), m_speedCombo);
    form->addRow(QString(), m_daoCheck);
    form->addRow(tr("ISO level:"), m_isoLevelCombo);
    form->addRow(QString(), m_udfCheck);
    form->addRow(tr("Label:"), m_labelEdit);
    form->addRow(QString(), m_fullEraseCheck);
    form->addRow(QString(), m_verifyCheck);
    // The activated signal comes only from the user's choice. updateSpeeds() clears and refills
    // this box often, and with currentIndexChanged each refill would replace the wanted speed.
    connect(m_speedCombo, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        m_wantedSpeed = m_speedCombo->itemData(index).toString();
        saveSettings();
    });
    connect(m_daoCheck, &QCheckBox::toggled, this, &MainWindow::saveSettings);
    connect(m_udfCheck, &QCheckBox::toggled, this, &MainWindow::saveSettings);
    connect(m_fullEraseCheck, &QCheckBox::toggled, this, &MainWindow::saveSettings);
    connect(m_verifyCheck, &QCheckBox::toggled, this, &MainWindow::saveSettings);
    // Connected after the items were added, because the first item changes the current index and
    // would call saveSettings() before the stored values have been read.
    connect(m_isoLevelCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::saveSettings);
    // Saves when the field is left or Enter is pressed, not at each key.
    connect(m_labelEdit, &QLineEdit::editingFinished, this, &MainWindow::saveSettings);
    // The group box is listed as a whole, since disabling it disables the widgets inside.
    m_startControls << box;
    return box;
}

// Creates the labels, bar and Stop button that the runner's signals update. The constructor must
// call this before it connects progressChanged to the bar.
QWidget* MainWindow::buildProgress()
{
    auto* box = new QGroupBox(tr("Progress"));
    auto* layout = new QVBoxLayout(box);
    auto* top = new QHBoxLayout;
    m_stepLabel = new QLabel;
    m_stepLabel->setObjectName(QStringLiteral("stepLabel"));
    QFont bold = m_stepLabel->font();
    bold.setBold(true);
    m_stepLabel->setFont(bold);
    m_detailsLabel = new QLabel;
    m_detailsLabel->setObjectName(QStringLiteral("detailsLabel"));
    top->addWidget(m_stepLabel);
    top->addStretch();
    top->addWidget(m_detailsLabel);
    layout->addLayout(top);
    auto* bar = new QHBoxLayout;
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // The bar takes the runner's progress as a percentage without scaling.
    m_progressBar->setRange(0, 100);
    m_stopButton = button(tr("Stop"), "stopButton");
    bar->addWidget(m_progressBar);
    bar->addWidget(m_stopButton);
    layout->addLayout(bar);
    m_resultLabel = new QLabel;
    m_resultLabel->setObjectName(QStringLiteral("resultLabel"));
    m_resultLabel->setWordWrap(true);
    m_resultLabel->setFont(bold);
    // Room for a message of three lines (what went wrong, what to do, the tool's words), kept
    // in the window's size from the start.
    m_resultLabel->setMinimumHeight(resultRoom());
    m_resultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_resultLabel);
    connect(m_stopButton, &QPushButton::clicked, this, [this] {
        // This only asks the job to stop; the window returns to idle in onFinished(). Until then
        // the button is off, so the request is sent once, and step changes leave "Stopping..." in
        // place. setRunning(true) enables the button again for the next job.
        m_runner->stop();
        m_stepLabel->setText(tr("Stopping..."));
        m_stopButton->setEnabled(false);
    });
    return box;
}

// Depends on the label's font, so the label must exist and have its bold font first. With a line
// spacing of 16 pixels the result is 48.
int MainWindow::resultRoom() const
{
    return 3 * m_resultLabel->fontMetrics().lineSpacing();
}

void MainWindow::loadSettings()
{
    QSettings& s = *m_settings;
    // The widgets' change signals save the settings: not while they are being read.
    m_loadingSettings = true;
    // Kept as a string and not set in the box here, because no drive has reported its speeds yet.
    // updateSpeeds() looks for it each time the box is filled.
    m_wantedSpeed = s.value(QStringLiteral("burn/speed")).toString();
    m_wantedDrive = s.value(QStringLiteral("burn/drive")).toString();
    m_daoCheck->setChecked(s.value(QStringLiteral("burn/dao"), false).toBool());
    m_fullEraseCheck->setChecked(s.value(QStringLiteral("burn/fullErase"), false).toBool());
    m_verifyCheck->setChecked(s.value(QStringLiteral("burn/verify"), false).toBool());
    const int level = s.value(QStringLiteral("image/isoLevel"), 3).toInt();
    // A stored level outside 1 to 3 is brought into range before it becomes an index: 7 becomes 3
    // and selects index 2, and unreadable text counts as 0, becomes 1 and selects index 0.
    m_isoLevelCombo->setCurrentIndex(qBound(1, level, 3) - 1);
    m_udfCheck->setChecked(s.value(QStringLiteral("image/udf"), false).toBool());
    m_labelEdit->setText(s.value(QStringLiteral("image/label")).toString());
    m_tasks->setCurrentIndex(s.value(QStringLiteral("window/task"), 0).toInt());
    m_loadingSettings = false;
    // Fills the speed box even before a drive is known, so that it has at least "Fastest".
    updateSpeeds();
}

// Writes all settings on each call, whichever one changed. It is also called on closing and from
// the destructor, which is how the last open tab gets stored without a signal of its own.
void MainWindow::saveSettings()
{
    if (m_loadingSettings)
        return;
    QSettings& s = *m_settings;
    // Speed and drive are the wanted values, not the ones displayed. A speed the current drive
    // does not offer is therefore not lost when another setting changes.
    s.setValue(QStringLiteral("burn/speed"), m_wantedSpeed);
    s.setValue(QStringLiteral("burn/drive"), m_wantedDrive);
    s.setValue(QStringLiteral("burn/dao"), m_daoCheck->isChecked());
    s.setValue(QStringLiteral("burn/fullErase"), m_fullEraseCheck->isChecked());
    s.setValue(QStringLiteral("burn/verify"), m_verifyCheck->isChecked());
    s.setValue(QStringLiteral("image/isoLevel"), m_isoLevelCombo->currentData().toInt());
    s.setValue(QStringLiteral("image/udf"), m_udfCheck->isChecked());
    s.setValue(QStringLiteral("image/label"), m_labelEdit->text());
    s.setValue(QStringLiteral("window/task"), m_tasks->currentIndex());
    // Writes the values out now instead of waiting for QSettings to do so later.
    s.sync();
}

void MainWindow::onDrivesChanged()
{
    // A copy is needed: changing the model can move the current row, and that handler overwrites
    // m_wantedDrive before the lookup below.
    const QString wanted = m_wantedDrive;
    m_driveModel->setDrives(m_watcher->drives());
    const int count = m_driveModel->rowCount();
    statusBar()->showMessage(count == 0 ? tr("No burner found. Connect a drive; the list "
                                             "follows by itself.")
                                        : tr("%n burner(s) found.", nullptr, count));
    // Keeps the wanted drive if it is still listed, else takes the first one. With an empty list
    // value(0) gives a default entry instead of reading out of range.
    selectDrive(m_driveModel->rowOf(wanted) >= 0 ? wanted
                                                  : m_driveModel->drives().value(0).letter);
    m_driveTable->resizeColumnsToContents();
    // Needed even if the same row stays current: no row change is signalled then, although the
    // speeds in the list may be different.
    updateSpeeds();
    // Comes after selectDrive(), because a box without an earlier choice starts with the selected
    // drive.
    updateCopyDrives();
}

// Refills both boxes and keeps each one's choice by drive letter, as row numbers shift when drives
// come and go.
void MainWindow::updateCopyDrives()
{
    for (QComboBox* combo : {m_copySource, m_copyTarget}) {
        // Must be read before clear(), which drops the items together with their data.
        const QString chosen = combo->currentData().toString();
        combo->clear();
        for (const DriveState& drive : m_driveModel->drives())
            combo->addItem(QStringLiteral("%1: %2").arg(drive.letter, drive.name), drive.letter);
        // If the chosen letter is gone, findData() returns -1 and the box stays on its first item,
        // which Qt selects when an empty box gets one.
        const int kept = combo->findData(chosen.isEmpty() ? selectedDrive() : chosen);
        if (kept >= 0)
            combo->setCurrentIndex(kept);
    }
}

// Gives an empty string when no row is current, and callers use that to mean "no drive".
QString MainWindow::selectedDrive() const
{
    const QModelIndex current = m_driveTable->currentIndex();
    return current.isValid() ? m_driveModel->drives().value(current.row()).letter : QString();
}

// An unknown letter changes nothing, neither the selection nor the wanted drive.
void MainWindow::selectDrive(const QString& letter)
{
    const int row = m_driveModel->rowOf(letter);
    if (row < 0)
        return;
    // An invalid index has row -1, so a table without a selection gets one here. If the row is
    // already right the selection handler does not run, which is why the letter is also stored
    // below.
    if (m_driveTable->currentIndex().row() != row)
        m_driveTable->setCurrentIndex(m_driveModel->index(row, 0));
    m_wantedDrive = letter;
}

// Offers the speeds of the selected drive, or only "Fastest" if there is none.
void MainWindow::updateSpeeds()
{
    const int row = m_driveModel->rowOf(selectedDrive());
    const QStringList labels = row >= 0 ? m_driveModel->drives()[row].speedLabels : QStringList();
    m_speedCombo->clear();
    m_speedCombo->addItem(tr("Fastest"), QString());
    // The display text and the value differ: a label "8" is shown as "8x" and passed to the job as
    // "8X". The stored setting is the second form, so both must stay in step.
    for (const QString& label : labels)
        m_speedCombo->addItem(label + QLatin1Char('x'), label + QLatin1Char('X'));
    const int wanted = m_speedCombo->findData(m_wantedSpeed);
    // A speed not offered falls back to "Fastest", whose value is an empty string. m_wantedSpeed
    // is left alone, so it is selected again once a drive offers it.
    m_speedCombo->setCurrentIndex(wanted >= 0 ? wanted : 0);
}

void MainWindow::refreshProjectList()
{
    // The tree is rebuilt in full from m_project, which is the only place the compilation is kept.
    // Call this after each change to it, or rows and entries no longer match.
    m_projectList->clear();
    for (const ProjectEntry& entry : m_project.entries()) {
        const QString name = entry.discName.isEmpty() ? tr("(the root)") : entry.discName;
        auto* item = new QTreeWidgetItem(m_projectList, {name, entry.localPath});
        item->setIcon(0, style()->standardIcon(QFileInfo(entry.localPath).isDir()
                                                   ? QStyle::SP_DirIcon
                                                   : QStyle::SP_FileIcon));
    }
    m_projectList->resizeColumnToContents(0);
}

// Appends one row per file in the order given, and that becomes the track order. A file listed
// twice becomes two tracks.
void MainWindow::addAudioTracks(const QStringList& files)
{
    for (const QString& file : files) {
        const int row = m_audioTracks->rowCount();
        m_audioTracks->insertRow(row);
        auto* name = new QTableWidgetItem(QFileInfo(file).fileName());
        // The cell shows only the file name, and the full path lies behind it for burnAudio(). An
        // absolute path still holds if the working directory changes.
        name->setData(Qt::UserRole, QFileInfo(file).absoluteFilePath());
        name->setToolTip(QFileInfo(file).absoluteFilePath());
        // Not editable, because a changed name would not change the path stored with it.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_audioTracks->setItem(row, 0, name);
        // The title starts as the name without its last suffix: "01.Intro.wav" becomes "01.Intro".
        // As burnAudio() counts any filled cell as CD-TEXT, a disc gets CD-TEXT unless such titles
        // are cleared.
        m_audioTracks->setItem(row, 1, new QTableWidgetItem(QFileInfo(file).completeBaseName()));
        // Empty items, so that these cells exist and can be edited like the title.
        m_audioTracks->setItem(row, 2, new QTableWidgetItem);
        m_audioTracks->setItem(row, 3, new QTableWidgetItem);
    }
    m_audioTracks->resizeColumnToContents(0);
}

// Decides by the kind of paths which page receives them, for drops as well as the command line.
// The tests go from special to general: WAV files, one image, one Blu-ray folder, one folder, and
// the compilation for everything else. A mix such as a WAV file and an image therefore goes to the
// compilation.
void MainWindow::addPaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    bool allWav = true;
    for (const QString& path : paths)
        allWav = allWav && isWavFile(path) && QFileInfo(path).isFile();
    if (allWav) {
        addAudioTracks(paths);
        // setCurrentWidget() needs the page itself. That is the parent of the table, since layouts
        // do not become parents of their widgets.
        m_tasks->setCurrentWidget(m_audioTracks->parentWidget());
        return;
    }
    if (paths.size() == 1 && QFileInfo(paths[0]).isFile() && isImageFile(paths[0])) {
        m_imagePath->setText(QFileInfo(paths[0]).absoluteFilePath());
        m_tasks->setCurrentWidget(m_imagePath->parentWidget());
        return;
    }
    // Must stand before the plain folder case below, which would also accept a Blu-ray folder and
    // put it on the data page.
    if (paths.size() == 1 && isBlurayFolder(paths[0])) {
        m_blurayPath->setText(QFileInfo(paths[0]).absoluteFilePath());
        m_tasks->setCurrentWidget(m_blurayPath->parentWidget());
        return;
    }
    m_tasks->setCurrentWidget(m_projectList->parentWidget());
    // A single folder becomes the folder source only while the compilation is empty. Once that has
    // entries, the folder is added to them.
    if (paths.size() == 1 && QFileInfo(paths[0]).isDir() && m_project.isEmpty()) {
        m_folderPath->setText(QFileInfo(paths[0]).absoluteFilePath());
        m_folderRadio->setChecked(true);
        return;
    }
    QStringList refused;
    // Goes on after a refused path, so one bad path does not keep the others out. The refused ones
    // are named together at the end.
    for (const QString& path : paths) {
        if (!m_project.add(path))
            refused << path;
    }
    m_projectRadio->setChecked(true);
    refreshProjectList();
    if (!refused.isEmpty())
        statusBar()->showMessage(tr("Not added (missing, or a line break in the name): %1")
                                     .arg(refused.join(QStringLiteral(", "))));
}

// Refusing the drag during a job lets the pointer show that a drop would do nothing.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !m_runner->isRunning())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // URLs that are not local files, such as web links, have no path to burn and are skipped.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    // The job state is tested again here, since a job can have started after the drag entered the
    // window.
    if (paths.isEmpty() || m_runner->isRunning())
        return;
    event->acceptProposedAction();
    addPaths(paths);
}

// While a job runs the close is put off: the event is ignored, the job is asked to stop, and
// onFinished() calls close() again. That second call comes here with the runner idle, saves the
// settings and lets the window go.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_runner->isRunning()) {
        // The window closes once the job has ended; a question being asked is answered no.
        m_closeAfterJob = true;
        m_runner->stop();
        m_stepLabel->setText(tr("Stopping, then closing..."));
        event->ignore();
        return;
    }
    saveSettings();
    event->accept();
}

// Takes over the shared settings only. The caller adds drive, source, output, label or tracks, as
// its kind needs them.
JobRequest MainWindow::requestFor(JobRequest::Kind kind) const
{
    JobRequest request;
    request.kind = kind;
    request.speed = m_speedCombo->currentData().toString();
    request.dao = m_daoCheck->isChecked();
    request.udf = m_udfCheck->isChecked();
    request.isoLevel = m_isoLevelCombo->currentData().toInt();
    request.fullErase = m_fullEraseCheck->isChecked();
    request.verify = m_verifyCheck->isChecked();
    return request;
}

// Shows the warning itself, so a caller that gets an empty letter only has to return.
QString MainWindow::driveForTask()
{
    const QString letter = selectedDrive();
    if (letter.isEmpty())
        warn(tr("Choose a drive in the list first. No drive in the list? Connect one; it "
                "shows by itself."));
    return letter;
}

// A label typed by the user wins. Otherwise it comes from the source: a folder "Photos" gives
// "Photos" and a file "notes.v2.txt" gives "notes.v2". The word "DATA", passed for an unsaved
// compilation, has no suffix and comes back unchanged.
QString MainWindow::labelFor(const QString& source) const
{
    if (!m_labelEdit->text().trimmed().isEmpty())
        return m_labelEdit->text().trimmed();
    const QFileInfo info(source);
    return info.isDir() ? QDir(info.absoluteFilePath()).dirName() : info.completeBaseName();
}

// Returns an empty string when the user cancels, which callers take as the end of the action.
QString MainWindow::askSaveIso(const QString& suggestion)
{
    return QFileDialog::getSaveFileName(this, tr("Save as ISO image"), suggestion,
                                        tr("ISO images (*.iso)"), nullptr, kDialogOptions);
}

// Blocks until the user closes the message, so callers return only after it was read.
void MainWindow::warn(const QString& text)
{
    QMessageBox::warning(this, windowTitle(), text);
}

void MainWindow::burnImage()
{
    const QString image = m_imagePath->text().trimmed();
    // Also catches an empty field and a file that was deleted after it was chosen.
    if (!QFileInfo(image).isFile()) {
        warn(tr("Choose an existing image file first."));
        return;
    }
    const QString letter = driveForTask();
    if (letter.isEmpty())
        return;
    JobRequest request = requestFor(JobRequest::BurnImage);
    request.drive = letter;
    request.source = image;
    // The file's size serves as total until the job reports its own number. run() keeps this value
    // for image burns and clears it for other kinds.
    m_totalBytes = QFileInfo(image).size();
    run(request);
}

void MainWindow::convertImage()
{
    const QString image = m_imagePath->text().trimmed();
    if (!QFileInfo(image).isFile()) {
        warn(tr("Choose an existing image file first."));
        return;
    }
    const QFileInfo info(image);
    // Suggests the same folder and base name with the new suffix: "/data/game.nrg" leads to
    // "/data/game.iso". No drive is needed for this job.
    const QString output = askSaveIso(info.absolutePath() + QLatin1Char('/')
                                      + info.completeBaseName() + QStringLiteral(".iso"));
    if (output.isEmpty())
        return;
    JobRequest request = requestFor(JobRequest::ConvertToIso);
    request.source = image;
    request.output = output;
    run(request);
}

// Writes the compilation to a temporary file and puts its name in *path, which is set only on
// success. The file lives as long as m_jobProject: replacing or resetting that removes it, so this
// must not run during a job. The start buttons are disabled then.
bool MainWindow::writeProjectFile(QString* path)
{
    if (m_project.isEmpty()) {
        warn(tr("The compilation is empty. Add files or folders first (or drop them onto the "
                "window)."));
        return false;
    }
    // The job reads the list as it stands now, saved or not: a private file for this job.
    m_jobProject = std::make_unique<QTemporaryFile>(QDir::tempPath()
                                                    + QStringLiteral("/quibburn-gui-XXXXXX.txt"));
    // The flush matters because the file stays open here while the job reads it by name, and text
    // still in the buffer would be absent for that reader.
    if (!m_jobProject->open() || m_jobProject->write(m_project.toText()) < 0
        || !m_jobProject->flush()) {
        warn(tr("The compilation could not be written to the temporary folder %1. Free some "
                "space there and start again.")
                 .arg(QDir::toNativeSeparators(QDir::tempPath())));
        // Drops the incomplete file at once, so no later code can take it for a usable list.
        m_jobProject.reset();
        return false;
    }
    *path = m_jobProject->fileName();
    return true;
}

// The radio button picks the source. A folder goes to the job by its path, a compilation through
// the temporary list file, and the kind is changed to match.
void MainWindow::burnData()
{
    JobRequest request = requestFor(JobRequest::BurnFolder);
    if (m_folderRadio->isChecked()) {
        if (!QFileInfo(m_folderPath->text()).isDir()) {
            warn(tr("Choose an existing folder first."));
            return;
        }
        request.source = m_folderPath->text();
        request.label = labelFor(request.source);
    } else {
        request.kind = JobRequest::BurnProject;
        // Until the project has been opened from or saved to a file it has no name, and "DATA" is
        // used instead.
        request.label = labelFor(m_projectFile.isEmpty() ? QStringLiteral("DATA") : m_projectFile);
        if (!writeProjectFile(&request.source))
            return;
    }
    request.drive = driveForTask();
    // The drive is asked for last; without one the warning has been shown and no job starts.
    if (!request.drive.isEmpty())
        run(request);
}

void MainWindow::saveDataIso()
{
    JobRequest request = requestFor(JobRequest::MakeIsoFromFolder);
    QString name;
    if (m_folderRadio->isChecked()) {
        if (!QFileInfo(m_folderPath->text()).isDir()) {
            warn(tr("Choose an existing folder first."));
            return;
        }
        request.source = m_folderPath->text();
        request.label = labelFor(request.source);
        name = QDir(request.source).dirName();
    } else {
        // Checked here already, so that the user is not asked for a file name for an empty
        // compilation.
        if (m_project.isEmpty()) {
            warn(tr("The compilation is empty. Add files or folders first."));
            return;
        }
        request.kind = JobRequest::MakeIsoFromProject;
        request.label = labelFor(m_projectFile.isEmpty() ? QStringLiteral("DATA") : m_projectFile);
        name = request.label;
    }
    request.output = askSaveIso(QDir::home().filePath(name + QStringLiteral(".iso")));
    if (request.output.isEmpty())
        return;
    // The temporary list is written only after an output was chosen, so a cancelled dialog leaves
    // no file behind.
    if (request.kind == JobRequest::MakeIsoFromProject && !writeProjectFile(&request.source))
        return;
    run(request);
}

// Checks the folder, then the drive, and each failed check ends with its own message.
void MainWindow::burnBluray()
{
    const QString folder = m_blurayPath->text();
    if (!isBlurayFolder(folder)) {
        warn(tr("Choose the folder that holds the BDMV folder first."));
        return;
    }
    JobRequest request = requestFor(JobRequest::BurnBluray);
    request.source = folder;
    request.label = labelFor(folder);
    request.drive = driveForTask();
    if (!request.drive.isEmpty())
        run(request);
}

void MainWindow::saveBlurayIso()
{
    const QString folder = m_blurayPath->text();
    if (!isBlurayFolder(folder)) {
        warn(tr("Choose the folder that holds the BDMV folder first."));
        return;
    }
    JobRequest request = requestFor(JobRequest::MakeBlurayIso);
    request.source = folder;
    request.label = labelFor(folder);
    // The suggested name comes from the folder and not from the label field, so a typed label does
    // not alter it.
    request.output = askSaveIso(QDir::home().filePath(QDir(folder).dirName() + QStringLiteral(".iso")));
    if (!request.output.isEmpty())
        run(request);
}

void MainWindow::burnAudio()
{
    if (m_audioTracks->rowCount() == 0) {
        warn(tr("Add WAV files first (16-bit stereo, 44.1 kHz), or drop them onto the window."));
        return;
    }
    JobRequest request = requestFor(JobRequest::BurnAudio);
    // item() returns null for a cell that has none, and this treats such a cell as empty text.
    const auto text = [this](int row, int column) {
        QTableWidgetItem* item = m_audioTracks->item(row, column);
        return item ? item->text().trimmed() : QString();
    };
    // Decides whether the request carries CD-TEXT: one filled field of the album or of any track
    // is enough. A field holding only spaces counts as empty.
    bool anyText = !m_albumTitle->text().trimmed().isEmpty()
                   || !m_albumPerformer->text().trimmed().isEmpty()
                   || !m_upcEan->text().trimmed().isEmpty();
    for (int row = 0; row < m_audioTracks->rowCount(); ++row) {
        // The path comes from the data stored by addAudioTracks(), not from the visible name.
        // Column 0 must have an item in each row, as it is used without a null test.
        request.tracks << m_audioTracks->item(row, 0)->data(Qt::UserRole).toString();
        for (int column = 1; column < 4; ++column)
            anyText = anyText || !text(row, column).isEmpty();
    }
    if (anyText) {
        QString performer = m_albumPerformer->text().trimmed();
        request.cdText.SetDefaultPerformer(performer);
        // Adds one item for each row, including rows without text, so that the position of an item
        // matches its track.
        for (int row = 0; row < m_audioTracks->rowCount(); ++row) {
            AudioCDTextItem item;
            item.title = text(row, 1);
            item.performer = text(row, 2);
            item.isrc = text(row, 3);
            // Album title and UPC/EAN belong to the whole disc and are carried by the first
            // track's item only.
            if (row == 0) {
                item.albumTitle = m_albumTitle->text().trimmed();
                item.upcEan = m_upcEan->text().trimmed();
            }
            request.cdText.PushBack(item);
        }
    }
    request.drive = driveForTask();
    if (!request.drive.isEmpty())
        run(request);
}

void MainWindow::eraseDisc()
{
    const QString letter = driveForTask();
    if (letter.isEmpty())
        return;
    JobRequest request = requestFor(JobRequest::Erase);
    request.drive = letter;
    // Overrides the value from requestFor(). That one is the settings box's choice for used discs
    // met during a burn, while here the page's own buttons decide.
    request.fullErase = m_eraseFull->isChecked();
    run(request);
}

// Reads from the source box of this page, so the drive selected in the table plays no part.
void MainWindow::saveDiscImage()
{
    const QString letter = m_copySource->currentData().toString();
    if (letter.isEmpty()) {
        warn(tr("Choose the drive holding the disc first. No drive to choose? Connect one; it "
                "shows by itself."));
        return;
    }
    JobRequest request = requestFor(JobRequest::SaveDiscAsIso);
    request.drive = letter;
    request.output = QFileDialog::getSaveFileName(
        this, tr("Save the disc in drive %1 as an image").arg(letter),
        QDir::home().filePath(QStringLiteral("disc.iso")), tr("ISO images (*.iso)"), nullptr,
        kDialogOptions);
    if (!request.output.isEmpty())
        run(request);
}

// Source and target may be the same drive. The disc is then read first, and the user is asked for
// the blank one before writing.
void MainWindow::copyDisc()
{
    const QString source = m_copySource->currentData().toString();
    const QString target = m_copyTarget->currentData().toString();
    if (source.isEmpty() || target.isEmpty()) {
        warn(tr("Choose the drive to read and the drive to write first. No drive to choose? "
                "Connect one; it shows by itself."));
        return;
    }
    JobRequest request = requestFor(JobRequest::CopyDisc);
    // For a copy, drive is the one read from and target the one written to. Other kinds that burn
    // use drive for writing.
    request.drive = source;
    request.target = target;
    run(request);
}

void MainWindow::openProject()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Open a project"), m_projectFile,
                                                      tr("Projects (*.txt);;All files (*)"),
                                                      nullptr, kDialogOptions);
    if (file.isEmpty())
        return;
    // Loaded into a separate object first, so a file that cannot be read leaves the present
    // compilation untouched.
    Project project;
    if (!project.load(file)) {
        warn(tr("%1 is not a project file: each line must be path/on/disc=local/path.")
                 .arg(file));
        return;
    }
    m_project = project;
    // Remembered as the start for later dialogs and as the source of the default label.
    m_projectFile = file;
    m_projectRadio->setChecked(true);
    refreshProjectList();
}

void MainWindow::saveProject()
{
    const QString file = QFileDialog::getSaveFileName(this, tr("Save the project"),
                                                      m_projectFile.isEmpty()
                                                          ? QDir::home().filePath(QStringLiteral("project.txt"))
                                                          : m_projectFile,
                                                      tr("Projects (*.txt)"), nullptr,
                                                      kDialogOptions);
    if (file.isEmpty())
        return;
    if (!m_project.save(file)) {
        warn(tr("%1 could not be written. Choose another place.").arg(file));
        return;
    }
    // Set only after the save worked, so a failed save does not change the project's name or
    // default label.
    m_projectFile = file;
    statusBar()->showMessage(tr("Project saved as %1.").arg(file));
}

// The one place where jobs start. It clears the traces of the last job, marks the drives and locks
// the controls before the runner begins.
void MainWindow::run(const JobRequest& request)
{
    if (m_runner->isRunning())
        return;
    // -1 means "not known yet" and makes updateDetails() leave that part out.
    m_writtenBytes = -1;
    m_remainSeconds = -1;
    // burnImage() has just set the total from the file. For other kinds the old job's total must
    // go, or the details would count toward a wrong size.
    if (request.kind != JobRequest::BurnImage)
        m_totalBytes = 0;
    m_progressBar->setValue(0);
    m_resultLabel->clear();
    // The last message may have made the label taller than three lines, and this takes it back.
    m_resultLabel->setMinimumHeight(resultRoom());
    m_resultLabel->setStyleSheet(QString());
    updateDetails();
    setDrivesBusy(request, true);
    // Done before start(), so that a job that ends at once has its setRunning(false) come last and
    // does not leave the window locked.
    setRunning(true);
    m_runner->start(request);
}

// Called with true in run() and with false in onFinished(), with the same request both times so
// that the same drives are released. Jobs that only work on files mark nothing.
void MainWindow::setDrivesBusy(const JobRequest& request, bool busy)
{
    if (!request.usesDrive())
        return;
    m_watcher->setBusy(request.drive, busy);
    // A copy between two drives occupies both. With one drive the line above has already marked
    // it.
    if (request.kind == JobRequest::CopyDisc && request.target != request.drive)
        m_watcher->setBusy(request.target, busy);
}

// Shows the question and returns true only for the accept button. Cancel, Escape and closing the
// box all count as no.
bool MainWindow::ask(const CheckQuestion& question)
{
    QMessageBox box(question.destructive ? QMessageBox::Warning : QMessageBox::Question,
                    question.title, question.text, QMessageBox::NoButton, this);
    box.setObjectName(question.reason == CheckQuestion::kInsertBlank
                          ? QStringLiteral("insertBlankQuestion")
                          : QStringLiteral("checkQuestion"));
    QPushButton* accept = box.addButton(question.acceptLabel, QMessageBox::AcceptRole);
    accept->setObjectName(QStringLiteral("acceptButton"));
    QPushButton* cancel = box.addButton(tr("Cancel the job"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Where going on destroys data, Enter cancels, so erasing takes a deliberate click. For the
    // other questions Enter accepts.
    box.setDefaultButton(question.destructive ? cancel : accept);
    box.setEscapeButton(cancel);
    // The job's worker waits meanwhile; this loop keeps the window painting and the drive
    // list current.
    box.exec();
    return box.clickedButton() == accept;
}

void MainWindow::setRunning(bool running)
{
    for (QWidget* control : qAsConst(m_startControls))
        control->setEnabled(!running);
    m_stopButton->setEnabled(running);
    // Only the idle state sets a text. During a job the label belongs to onStepChanged().
    if (!running)
        m_stepLabel->setText(tr("Ready"));
}

void MainWindow::onStepChanged(JobStep step)
{
    const JobRequest& r = m_runner->request();
    // Steps that still arrive after a stop request would replace "Stopping...". Idle is let
    // through, as it marks the end.
    if (m_runner->isStopping() && step != JobStep::Idle)
        return;
    // A time left told for another step no longer holds.
    m_remainSeconds = -1;
    updateDetails();
    // The read and the verify count their own percent.
    m_progressBar->setFormat(step == JobStep::Verifying ? tr("Verify %p%")
                             : step == JobStep::Reading ? tr("Read %p%")
                                                        : QStringLiteral("%p%"));
    switch (step) {
    // Leaves the label alone; setRunning(false) writes "Ready" when the job ends.
    case JobStep::Idle:
        break;
    case JobStep::Reading:
        // Reading happens in two kinds of job: saving a disc, where the output file can be named,
        // and the first half of a copy.
        m_stepLabel->setText(r.kind == JobRequest::SaveDiscAsIso
                                 ? tr("Reading the disc in drive %1 into %2...")
                                       .arg(r.drive, QFileInfo(r.output).fileName())
                                 : tr("Reading the disc in drive %1 for the copy...").arg(r.drive));
        // Reading counts from zero by itself, so the bar must not keep the previous step's
        // percentage.
        m_progressBar->setValue(0);
        break;
    case JobStep::Verifying:
        // In a copy r.drive is the drive being read, so steps that concern the written disc name
        // writeDrive().
        m_stepLabel->setText(tr("Verifying: reading the disc in drive %1 back...")
                                 .arg(r.writeDrive()));
        m_progressBar->setValue(0);
        break;
    case JobStep::Preparing:
        m_stepLabel->setText(tr("Looking for drive %1...").arg(r.drive));
        break;
    case JobStep::Checking:
        m_stepLabel->setText(tr("Checking the disc in drive %1...").arg(r.writeDrive()));
        break;
    case JobStep::Erasing:
        m_stepLabel->setText(tr("Erasing the disc in drive %1...").arg(r.writeDrive()));
        m_progressBar->setValue(0);
        break;
    case JobStep::Writing:
        // Three wordings: a copy, which names both drives if they differ; a burn, which names the
        // drive; and an image job, which names the output file because no disc is written.
        m_stepLabel->setText(r.kind == JobRequest::CopyDisc
                                 ? (r.drive == r.target
                                        ? tr("Writing the copy to drive %1...").arg(r.target)
                                        : tr("Copying the disc in drive %1 to drive %2...")
                                              .arg(r.drive, r.target))
                             : r.writesDisc() ? tr("Writing to drive %1...").arg(r.drive)
                                              : tr("Writing %1...").arg(QFileInfo(r.output).fileName()));
        break;
    case JobStep::Fixating:
        m_stepLabel->setText(tr("Fixating the disc in drive %1...").arg(r.writeDrive()));
        break;
    }
}

// Rebuilds the whole line from the stored numbers and leaves out unknown parts. With 1,200,000,000
// of 4,700,000,000 bytes and 300 seconds left it reads "1.20 GB of 4.70 GB written", then "0:05:00
// left".
void MainWindow::updateDetails()
{
    QStringList parts;
    // While a disc is being read, the same counter means bytes read, and no total is shown.
    if (m_writtenBytes >= 0 && m_runner->step() == JobStep::Reading) {
        parts << tr("%1 read").arg(shortSizeText(m_writtenBytes));
    } else if (m_writtenBytes >= 0) {
        // A total of 0 means it is not known, so only the written amount is given.
        parts << (m_totalBytes > 0 ? tr("%1 of %2 written").arg(shortSizeText(m_writtenBytes),
                                                                shortSizeText(m_totalBytes))
                                   : tr("%1 written").arg(shortSizeText(m_writtenBytes)));
    }
    if (m_remainSeconds >= 0)
        parts << tr("%1 left").arg(clockText(m_remainSeconds));
    m_detailsLabel->setText(parts.join(QStringLiteral("   ")));
}

void MainWindow::onFinished(JobOutcome outcome, const QString& message)
{
    // A copy, so the lines below do not depend on what the runner does with its own request.
    const JobRequest request = m_runner->request();
    // The job no longer reads the list, so its temporary file can be removed. For jobs without a
    // compilation this does nothing.
    m_jobProject.reset();
    if (request.usesDrive()) {
        // The drives are released before the refresh is requested, so that it can take in the
        // drive the job has used and the disc it has changed.
        setDrivesBusy(request, false);
        m_watcher->requestRefresh();
    }
    setRunning(false);
    // A finished job may end without a last progress signal, so the bar is filled here. After a
    // failure or a stop it stays where it was.
    if (outcome == JobOutcome::Finished)
        m_progressBar->setValue(100);
    // Green for a finished job, red for a failed one, and a brown tone for any other outcome.
    const char* colour = outcome == JobOutcome::Finished ? "#1b7f2a"
                         : outcome == JobOutcome::Failed ? "#b00020"
                                                         : "#7a5a00";
    m_resultLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; }")
                                     .arg(QLatin1String(colour)));
    // Set before the height is measured below, because heightForWidth() works on the text the
    // label holds at that moment.
    m_resultLabel->setText(message);
    // The window's layout does not ask a wrapped label for its height: room for every line.
    m_resultLabel->setMinimumHeight(qMax(resultRoom(),
                                         m_resultLabel->heightForWidth(m_resultLabel->width())));
    statusBar()->showMessage(message);
    // Completes a close that closeEvent() put off. It comes last, when drives, controls and
    // temporary file have been dealt with.
    if (m_closeAfterJob)
        close();
}
