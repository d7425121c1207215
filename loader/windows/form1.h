#pragma once

#include "loaderdialogs.h"
#include "loadersettings.h"
#include "programversion.h"

#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <functional>
#include <memory>

class Clock;
class DownloadEngine;
class DownloadWiring;
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class SettingCheckBox;
class SettingTextBox;
class SerialPortControl;
class frmSplash;

// What the main window takes from outside. Null seams get the real boxes, the
// real file dialog, the serial port of the "COMn" in the program folder and the
// steady clock.
struct Form1Environment {
    QString programFolder; // where "zentaq.txt" and "COMn" links live
    ProgramVersion version;
    LoaderMessageBoxes* messages = nullptr;
    FileDialogBackend* fileDialog = nullptr;
    SerialPortControl* port = nullptr;
    Clock* clock = nullptr; // read by the download's 3-second waits
};

// The loader's main window. It holds the settings in its controls, picks the
// firmware files, switches between the idle and busy states and shows the
// download's status. The download itself is the engine's: the window forwards
// its buttons and timers to it and shows what it is told.
class Form1 : public QMainWindow {
    Q_OBJECT
public:
    explicit Form1(const Form1Environment& environment, QWidget* parent = nullptr);
    ~Form1() override;

    // Starts the window's load, once, instead of showing it: the splash until
    // it closes, then the caption, the window, and the default settings file
    // (and its warning, over the window, until it is answered). Returns at once;
    // each step goes on when the window before it closes. Closing the window
    // meanwhile ends the load there, with the settings loaded, so that they are
    // saved as on any close.
    void Load();
    // True from Load() until the settings are loaded and any warning answered.
    bool Loading() const { return m_loading; }

    // Starts a download: 0 sends the jump command first, 1 only waits for the
    // bootloader. Returns while the download waits for the target.
    void DownloadFiles(int WaitForBootloader);
    // The focus to the button that started the last download.
    void FocusStartButton();

    void SetBusyState();
    void SetIdleState();

    // The settings as the controls hold them now, and showing a set of them.
    LoaderSettings CurrentSettings() const;
    void ShowSettings(const LoaderSettings& settings);

    // The settings operations of the window: the core's work plus the
    // warning, which is put up without waiting for it. `then` runs once the
    // warning is answered, or at once when there is none.
    void SetDefaultSettings();
    void LoadSettings(const QString& path, const std::function<void()>& then = {});
    void SaveSettings(const QString& path);
    QString DefaultSettingsFile() const;

    // "Flashmere - V 2.0".
    QString Caption() const;
    const ProgramVersion& Version() const { return m_version; }

    // A box titled with `title`, or with the caption when `title` is empty, put
    // up without waiting for it: `closed` is called once it closes.
    void OpenMessage(const QString& text, MessageIcon icon, MessageButtons buttons,
                     const QString& details, const QString& title, MessageClosed closed,
                     bool defaultNo = false);

    // Puts up the splash and about window, modal, and returns; a download
    // waits until it closes. `closed` runs when it has closed.
    void ShowSplash();
    void ShowSplashThen(const std::function<void()>& closed);
    frmSplash* OpenSplash() const;

    // The download's state, held by the engine alone.
    bool CancelRequested() const;
    int TickCount() const;
    int CurrentFileKind() const; // 0 none, 1 EEPROM file, 2 application file
    qint64 LinesRemaining() const;
    qint64 LinesAtStart() const;
    DownloadEngine& Engine();
    SerialPortControl& Port();

    // Closes the splash once, four seconds after the window started loading.
    QTimer Timer2;

    // The controls, named as the window's designer named them.
    QGroupBox* Frame1;
    QGroupBox* Frame2;
    QGroupBox* Frame3;
    QGroupBox* Frame4;
    QGroupBox* Frame5;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label12;
    QLabel* Label13;
    QLabel* Label14;
    QLabel* Label15;
    QLabel* Label16;
    // Beside the designer's controls, in the status strip while lines are
    // sent: how far the file is, and the time left.
    QProgressBar* ProgressBar1;
    QLabel* Label17;
    QComboBox* Combo1;
    QComboBox* Combo2;
    SettingTextBox* Text1;
    SettingTextBox* Text2;
    SettingTextBox* Text3;
    SettingTextBox* Text4;
    SettingTextBox* Text5;
    SettingTextBox* Text6;
    SettingTextBox* Text7;
    SettingTextBox* Text8;
    SettingTextBox* Text9;
    SettingTextBox* Text10;
    SettingTextBox* Text11;
    SettingTextBox* Text12;
    SettingCheckBox* FlashCheck;
    SettingCheckBox* EepromCheck;
    QPushButton* Command1;
    QPushButton* Command2;
    QPushButton* Command3;
    QPushButton* Command4;
    QPushButton* Command5;
    QPushButton* Command6;
    QPushButton* Command7;
    QMenu* FileMenu;
    QAction* OpenMenu;
    QAction* SaveMenu;
    QAction* ExitMenu;
    QAction* DefaultMenu;
    QAction* InfoMenu;

    // Event handlers.
    void Command1Click();
    void Command4Click();
    void Command7Click();
    void OpenMenuClick();
    void SaveMenuClick();
    void Timer2Timer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void SetTabOrder();
    void Browse(SettingTextBox* box, const QString& filter);
    QList<SettingTextBox*> TextBoxes() const;
    QList<QPushButton*> ButtonsOtherThanCancel() const;
    void SetSettingsControlsEnabled(bool enabled);
    MessageRequest Request(const QString& text, MessageIcon icon, MessageButtons buttons,
                           const QString& details, const QString& title) const;

    QString m_programFolder;
    ProgramVersion m_version;
    std::unique_ptr<LoaderMessageBoxes> m_ownMessages;
    std::unique_ptr<FileDialogBackend> m_ownFileDialog;
    LoaderMessageBoxes* m_messages;
    ::BrowseDialog BrowseDialog; // shared by the browse buttons and the settings menu
    QPointer<frmSplash> m_splash;
    bool m_loading = false;
    bool m_closing = false; // from the first close on: what the load still does, it does unseen
    // A close whose save failed waits for its warning to be answered.
    enum class CloseWarning { None, Up, Answered } m_closeWarning = CloseWarning::None;
    bool m_centred = false;
    QPushButton* m_startButton = nullptr; // the download button pressed last
    // Last, so it goes first: the engine may still speak to the controls.
    std::unique_ptr<DownloadWiring> m_download;
};
