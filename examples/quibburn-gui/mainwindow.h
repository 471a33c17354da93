#ifndef QUIBBURN_GUI_MAINWINDOW_H
#define QUIBBURN_GUI_MAINWINDOW_H

#include "jobrunner.h"
#include "project.h"

#include <QtWidgets/QMainWindow>

#include <memory>

class DriveModel;
class DriveWatcher;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSettings;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTemporaryFile;
class QTreeWidget;

// The application's window: the drive list (kept current by the device monitor), the tasks,
// the settings (remembered between runs) and the progress of the running job.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // `settingsFile`: an INI file for the settings; empty for the user's usual place.
    explicit MainWindow(const QString& settingsFile = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // Puts dropped files and folders where they belong: an image file on the image page,
    // WAV files on the audio page, a Blu-ray folder on the Blu-ray page, anything else into
    // the data compilation.
    void addPaths(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildDrives();
    QWidget* buildImagePage();
    QWidget* buildDataPage();
    QWidget* buildBlurayPage();
    QWidget* buildAudioPage();
    QWidget* buildErasePage();
    QWidget* buildCopyPage();
    QWidget* buildSettings();
    QWidget* buildProgress();

    void loadSettings();
    void saveSettings();
    void onDrivesChanged();
    QString selectedDrive() const;
    void selectDrive(const QString& letter);
    void updateSpeeds();
    void refreshProjectList();
    void addAudioTracks(const QStringList& files);

    void burnImage();
    void convertImage();
    void burnData();
    void saveDataIso();
    void burnBluray();
    void saveBlurayIso();
    void burnAudio();
    void eraseDisc();
    void saveDiscImage();
    void copyDisc();
    // Fills the drive choices of the copy page, keeping the chosen drives.
    void updateCopyDrives();
    void openProject();
    void saveProject();

    // The settings of the window in a request of `kind`.
    JobRequest requestFor(JobRequest::Kind kind) const;
    // The selected drive for a disc task; empty, after telling the user, when none is.
    QString driveForTask();
    bool writeProjectFile(QString* path);
    QString labelFor(const QString& source) const;
    QString askSaveIso(const QString& suggestion);
    void run(const JobRequest& request);
    bool ask(const CheckQuestion& question);
    // Marks the drives of `request` as used by the job, or no longer.
    void setDrivesBusy(const JobRequest& request, bool busy);
    void setRunning(bool running);
    void onStepChanged(JobStep step);
    void updateDetails();
    // The height the result message always has room for.
    int resultRoom() const;
    void onFinished(JobOutcome outcome, const QString& message);
    void warn(const QString& text);

    std::unique_ptr<QSettings> m_settings;
    DriveWatcher* m_watcher = nullptr;
    DriveModel* m_driveModel = nullptr;
    JobRunner* m_runner = nullptr;
    Project m_project;
    std::unique_ptr<QTemporaryFile> m_jobProject;
    QString m_wantedSpeed;
    QString m_wantedDrive;
    bool m_closeAfterJob = false;
    bool m_loadingSettings = false;
    qint64 m_writtenBytes = -1;
    qint64 m_totalBytes = 0;
    int m_remainSeconds = -1;

    QTableView* m_driveTable = nullptr;
    QPushButton* m_ejectButton = nullptr;
    QPushButton* m_loadButton = nullptr;
    QTabWidget* m_tasks = nullptr;
    QLineEdit* m_imagePath = nullptr;
    QRadioButton* m_folderRadio = nullptr;
    QRadioButton* m_projectRadio = nullptr;
    QLineEdit* m_folderPath = nullptr;
    QTreeWidget* m_projectList = nullptr;
    QString m_projectFile;
    QLineEdit* m_blurayPath = nullptr;
    QTableWidget* m_audioTracks = nullptr;
    QLineEdit* m_albumTitle = nullptr;
    QLineEdit* m_albumPerformer = nullptr;
    QLineEdit* m_upcEan = nullptr;
    QRadioButton* m_eraseFull = nullptr;
    QComboBox* m_copySource = nullptr;
    QComboBox* m_copyTarget = nullptr;
    QComboBox* m_speedCombo = nullptr;
    QCheckBox* m_daoCheck = nullptr;
    QComboBox* m_isoLevelCombo = nullptr;
    QCheckBox* m_udfCheck = nullptr;
    QLineEdit* m_labelEdit = nullptr;
    QCheckBox* m_fullEraseCheck = nullptr;
    QCheckBox* m_verifyCheck = nullptr;
    QLabel* m_stepLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_detailsLabel = nullptr;
    QLabel* m_resultLabel = nullptr;
    QPushButton* m_stopButton = nullptr;
    QList<QWidget*> m_startControls;  // disabled while a job runs
};

#endif
