#include "form1.h"
#include "portselector.h"

#include "downloadwiring.h"
#include "frmsplash.h"
#include "hexcheck.h"
#include "settingcontrols.h"
#include "textfit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

namespace {

// The window was laid out in twips; 15 twips are one pixel at 96 dots per inch.
int Px(int twips) {
    // Rounds to the nearest pixel, so small differences vanish: 170 twips is 11.33 and 165 is
    // exactly 11, and both give 11.
    return qRound(twips / 15.0);
}
// Each of the four values is rounded on its own, so a right edge is the sum of two rounded numbers
// and may differ by a pixel from the rounded sum.
QRect Twips(int left, int top, int width, int height) {
    return {Px(left), Px(top), Px(width), Px(height)};
}

// Returns the widget it was given, with its own type, so a control can be created, named and
// placed in one expression. The parent passed to the widget's constructor owns it, not the caller.
// The name is read as Latin-1.
template <typename Widget> Widget* Place(Widget* widget, const char* name, const QRect& geometry) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

QGroupBox* MakeFrame(QWidget* parent, const char* name, const QString& title, QRect geometry) {
    return Place(new QGroupBox(title, parent), name, geometry);
}

// A check box's caption never ends cut off: where the desktop's font is wider
// than the layout allows, the control grows to the right.
template <typename Widget> Widget* FitText(Widget* widget) {
    // Polishing applies the style and font first; without it the size hint could be measured with
    // a font that is not the one drawn.
    widget->ensurePolished();
    if (widget->sizeHint().width() > widget->width())
        widget->resize(widget->sizeHint().width(), widget->height());
    return widget;
}

// A caption stays inside its frame: it grows to the frame's inner edge, and a
// text still wider is condensed.
QLabel* MakeLabel(QGroupBox* frame, const char* name, const QString& text, QRect geometry) {
    // The label's geometry and the limit passed to FitLabel are both in the frame's coordinates,
    // as the frame is the label's parent. The frame is polished before its contents rectangle is
    // read, because the style decides how wide its border is.
    QLabel* label = Place(new QLabel(text, frame), name, geometry);
    frame->ensurePolished();
    FitLabel(label, frame->contentsRect().right());
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    QPushButton* button = Place(new QPushButton(text, parent), name, geometry);
    // Enter presses the button that has the focus, as on every button of the window.
    button->setAutoDefault(true);
    return button;
}

SettingTextBox* MakeTextBox(QWidget* parent, const char* name, QRect geometry) {
    return Place(new SettingTextBox(parent), name, geometry);
}

// The text boxes of the protocol characters sit in two frames, each under its label.
SettingTextBox* MakeCharacterBox(QGroupBox* frame, const char* labelName, int labelTop,
                                 int labelWidth, const QString& caption, const char* boxName,
                                 QLabel*& label) {
    // The box is the return value, so the label goes back through the reference. The box starts
    // 240 twips, 16 pixels, below the label's top: a row at 840 puts the label at pixel 56 and the
    // box at pixel 72.
    label = MakeLabel(frame, labelName, caption, Twips(240, labelTop, labelWidth, 255));
    return MakeTextBox(frame, boxName, Twips(240, labelTop + 240, 615, 285));
}

const QString ApplicationFilter =
    QStringLiteral("Hex Files (*.hex)|*.hex|Binary Files (*.bin)|*.bin");
const QString EepromFilter =
    QStringLiteral("EEPROM Files (*.eep)|*.eep|Hex Files (*.hex)|*.hex|Binary Files (*.bin)|*.bin");
const QString SettingsFilter = QStringLiteral("Text Files (*.txt)|*.txt");
// File > Open lists only ".txt" files, so a name typed without one gets it.
const QString SettingsExtension = QStringLiteral("txt");

// Which text box holds which text setting; one table serves showing and reading.
struct TextSetting {
    // Pointers to members, not to objects: they are bound to a window and a settings set at each
    // use, so the table can be constant and built before any window exists.
    SettingTextBox* Form1::*box;
    QString LoaderSettings::*field;
};

// A text box without a row here would be neither filled by ShowSettings nor read by
// CurrentSettings, and so would not be saved. The rows pair by meaning, not by number, so check
// both sides when adding one.
const TextSetting TextSettings[] = {
    {&Form1::Text1, &LoaderSettings::ApplicationFilePath},
    {&Form1::Text2, &LoaderSettings::StartDownloadSequence},
    {&Form1::Text3, &LoaderSettings::BootloaderReadyChar},
    {&Form1::Text4, &LoaderSettings::JumpToBootloaderCommand},
    {&Form1::Text5, &LoaderSettings::BootloaderActiveChar},
    {&Form1::Text7, &LoaderSettings::PageErrorChar},
    {&Form1::Text8, &LoaderSettings::FileCompleteWithErrorsChar},
    {&Form1::Text9, &LoaderSettings::FileCompleteNoErrorsChar},
    {&Form1::Text10, &LoaderSettings::ChecksumErrorChar},
    {&Form1::Text6, &LoaderSettings::LineCompleteChar},
    {&Form1::Text11, &LoaderSettings::EepromFilePath},
    {&Form1::Text12, &LoaderSettings::EepromWriteChar},
};

} // namespace

// Members are initialised in the order the header declares them, so the owned boxes and file
// dialog exist before m_messages and BrowseDialog refer to them. An object passed in by the
// environment stays the caller's and must outlive the window.
Form1::Form1(const Form1Environment& environment, QWidget* parent)
    : QMainWindow(parent), m_programFolder(environment.programFolder),
      m_version(environment.version),
      m_ownMessages(environment.messages ? nullptr : std::make_unique<QtMessageBoxes>()),
      m_ownFileDialog(environment.fileDialog ? nullptr : std::make_unique<QtFileDialogBackend>()),
      m_messages(environment.messages ? environment.messages : m_ownMessages.get()),
      BrowseDialog(environment.fileDialog ? *environment.fileDialog : *m_ownFileDialog,
                   DefaultSettingsPath(environment.programFolder)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QLatin1String(ProgramTitle));
    // The controls come first because every step below reaches into them; their pointers have no
    // value until this call.
    BuildControls();
    BuildMenus();
    SetTabOrder();
    ShowSettings(LoaderSettings{});
    SetIdleState();
    // Made after the layout, because FormView's constructor reads Label14's position to remember
    // where the count belongs. Nothing above this line may use m_download, and that includes
    // SetIdleState.
    m_download = std::make_unique<DownloadWiring>(*this, m_programFolder, environment.port,
                                                  environment.clock);

    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setSingleShot(true);
    connect(&Timer2, &QTimer::timeout, this, &Form1::Timer2Timer);
    // The four seconds run from here, but the timeout is delivered by an event loop, which during
    // Load is the one inside the splash's exec.
    Timer2.start(4000);
}

Form1::~Form1() {
    // Its closing must not reach a window half gone.
    if (m_splash) {
        m_splash->disconnect(this);
        delete m_splash;
    }
}

void Form1::BuildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setMinimumSize(Px(8685), Px(7110));
    // The layout is measured for a small dialog font (8 points at 96 dots per
    // inch); a larger desktop font would cut the captions off.
    QFont font = client->font();
    font.setPixelSize(10);
    client->setFont(font);
    setCentralWidget(client);

    Frame1 = MakeFrame(client, "Frame1", QStringLiteral("Connection"), Twips(360, 120, 1935, 3375));
    Frame2 = MakeFrame(client, "Frame2", QStringLiteral("Start Bootloader Characters"),
                       Twips(2520, 120, 2535, 3375));
    Frame3 = MakeFrame(client, "Frame3", QStringLiteral("Download File Characters"),
                       Twips(5280, 120, 3015, 3375));
    Frame4 = MakeFrame(client, "Frame4", QString(), Twips(360, 3600, 7935, 2055));
    Frame5 = MakeFrame(client, "Frame5", QString(), Twips(360, 5760, 7935, 495));
    Command5 = MakeButton(client, "Command5", QStringLiteral("Info"), Twips(1560, 6480, 1935, 495));
    Command3 =
        MakeButton(client, "Command3", QStringLiteral("E&xit"), Twips(5040, 6480, 1935, 495));

    Label4 = MakeLabel(Frame1, "Label4", QStringLiteral("Com Port Selection:"),
                       Twips(120, 360, 1605, 255));
    Combo1 = Place(new QComboBox(Frame1), "Combo1", Twips(120, 600, 1455, 315));
    Combo1->addItems(PortItems());
    new PortSelector(Combo1, m_programFolder, this);
    Label5 = MakeLabel(Frame1, "Label5", QStringLiteral("Baud Rate Selection:"),
                       Twips(120, 1080, 1605, 255));
    Combo2 = Place(new QComboBox(Frame1), "Combo2", Twips(120, 1320, 1575, 315));
    Combo2->addItems(BaudRateItems());

    Text4 = MakeCharacterBox(Frame2, "Label8", 240, 2175,
                             QStringLiteral("Jump to Bootloader Command:"), "Text4", Label8);
    Text5 = MakeCharacterBox(Frame2, "Label9", 840, 2175,
                             QStringLiteral("Bootloader Active Character:"), "Text5", Label9);
    Text2 = MakeCharacterBox(Frame2, "Label6", 1440, 2175,
                             QStringLiteral("Start Download Sequence:"), "Text2", Label6);
    Text3 = MakeCharacterBox(Frame2, "Label7", 2040, 2175, QStringLiteral("Bootloader Ready:"),
                             "Text3", Label7);
    Text12 = MakeCharacterBox(Frame2, "Label1", 2640, 1335, QStringLiteral("EEPROM Write:"),
                              "Text12", Label1);
    Text6 = MakeCharacterBox(Frame3, "Label10", 240, 2175,
                             QStringLiteral("Line Complete Character:"), "Text6", Label10);
    Text7 = MakeCharacterBox(Frame3, "Label11", 840, 2175, QStringLiteral("Page Error Character:"),
                             "Text7", Label11);
    Text10 = MakeCharacterBox(Frame3, "Label15", 1440, 2535,
                              QStringLiteral("Checksum Error Character:"), "Text10", Label15);
    Text8 =
        MakeCharacterBox(Frame3, "Label12", 2040, 2535,
                         QStringLiteral("File Complete with Errors Character:"), "Text8", Label12);
    Text9 =
        MakeCharacterBox(Frame3, "Label13", 2640, 2655,
                         QStringLiteral("File Complete, No Errors Character:"), "Text9", Label13);

    FlashCheck = FitText(Place(new SettingCheckBox(QStringLiteral("Application Code"), Frame4),
                               "FlashCheck", Twips(120, 360, 1575, 255)));
    Text1 = MakeTextBox(Frame4, "Text1", Twips(1920, 360, 4815, 285));
    Command1 =
        MakeButton(Frame4, "Command1", QStringLiteral("&Browse"), Twips(6960, 360, 735, 315));
    EepromCheck = FitText(Place(new SettingCheckBox(QStringLiteral("EEPROM Code"), Frame4),
                                "EepromCheck", Twips(120, 840, 1575, 255)));
    Text11 = MakeTextBox(Frame4, "Text11", Twips(1920, 840, 4815, 285));
    Command7 =
        MakeButton(Frame4, "Command7", QStringLiteral("B&rowse"), Twips(6960, 840, 735, 315));
    Command6 = MakeButton(Frame4, "Command6", QStringLiteral("&Wait for Bootloader then Download"),
                          Twips(840, 1320, 2895, 495));
    Command4 =
        MakeButton(Frame4, "Command4", QStringLiteral("Cancel"), Twips(3120, 1320, 1815, 495));
    // The busy state hides the focused download button. Cancel, the only
    // control left enabled, never takes the keyboard focus, so the key that
    // started the download (Enter or Space) pressed again cannot cancel it;
    // a click or Esc does.
    Command4->setAutoDefault(false);
    Command4->setFocusPolicy(Qt::NoFocus);
    Command2 = MakeButton(Frame4, "Command2", QStringLiteral("Jump to Bootloader then &Download"),
                          Twips(4080, 1320, 2895, 495));
    Command6->setToolTip(QStringLiteral(
        "Wait for the Bootloader Active Character before continuing with the download."));
    Command2->setToolTip(
        QStringLiteral("Send the Jump to Bootloader Command to the target and wait "
                       "for Bootloader Active Character before continuing."));
    Text1->setAcceptsFileDrops(true);
    Text11->setAcceptsFileDrops(true);

    Label3 = MakeLabel(Frame5, "Label3", QStringLiteral("Status:"), Twips(120, 170, 495, 255));
    Label2 = MakeLabel(Frame5, "Label2", QStringLiteral("Idle"), Twips(720, 165, 6855, 255));
    Label14 = MakeLabel(Frame5, "Label14", QString(), Twips(3600, 165, 1095, 255));
    Label16 = MakeLabel(Frame5, "Label16", QStringLiteral("BootLoader Version: "),
                        Twips(5400, 165, 2295, 255));
    Label14->hide();
    Label16->hide();
    // A thin bar along the strip's foot, below the status texts.
    ProgressBar1 = Place(new QProgressBar(Frame5), "ProgressBar1", Twips(120, 435, 7695, 45));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    Label17 = MakeLabel(Frame5, "Label17", QString(), Twips(4800, 165, 600, 255));
    Label17->hide();

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1Click);
    connect(Command7, &QPushButton::clicked, this, &Form1::Command7Click);
    connect(Command2, &QPushButton::clicked, this, [this] { DownloadFiles(0); });
    connect(Command6, &QPushButton::clicked, this, [this] { DownloadFiles(1); });
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4Click);
    connect(Command5, &QPushButton::clicked, this, &Form1::ShowSplash);
    connect(Command3, &QPushButton::clicked, this, &Form1::close);
}

void Form1::BuildMenus() {
    FileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    OpenMenu = FileMenu->addAction(QStringLiteral("&Open"), QKeySequence(Qt::CTRL | Qt::Key_O),
                                   this, &Form1::OpenMenuClick);
    SaveMenu = FileMenu->addAction(QStringLiteral("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S),
                                   this, &Form1::SaveMenuClick);
    ExitMenu = FileMenu->addAction(QStringLiteral("E&xit"), this, &Form1::close);
    // An action placed straight on the menu bar, with no menu under it, so one click replaces the
    // settings shown.
    DefaultMenu = menuBar()->addAction(QStringLiteral("Default &All Settings"), this,
                                       &Form1::SetDefaultSettings);
    InfoMenu = menuBar()->addAction(QStringLiteral("&Info"), this, &Form1::ShowSplash);
    OpenMenu->setObjectName(QStringLiteral("OpenMenu"));
    SaveMenu->setObjectName(QStringLiteral("SaveMenu"));
    ExitMenu->setObjectName(QStringLiteral("ExitMenu"));
    DefaultMenu->setObjectName(QStringLiteral("DefaultMenu"));
    InfoMenu->setObjectName(QStringLiteral("InfoMenu"));
    // Comes after the last menu entry, as the bar's size hint depends on what it holds. Its height
    // is added to the 474 pixels of the layout, so the bar takes no room from the controls.
    resize(Px(8685), Px(7110) + menuBar()->sizeHint().height());
}

void Form1::SetTabOrder() {
    const QList<QWidget*> order{Command2,   Combo1,      Combo2,   Text4,    Text5,    Text2,
                                Text3,      Text6,       Text7,    Text10,   Text8,    Text9,
                                Command1,   Command6,    Command4, Command5, Command3, Text1,
                                FlashCheck, EepromCheck, Text11,   Command7, Text12};
    // Each call places the second widget right after the first, so the pairs must be linked from
    // front to back. The 23 controls need 22 calls, and the test on i + 1 stops before reading
    // past the last one.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order.at(i), order.at(i + 1));
    Command2->setFocus(Qt::OtherFocusReason);
}

QList<SettingTextBox*> Form1::TextBoxes() const {
    return {Text1, Text2, Text3, Text4, Text5, Text6, Text7, Text8, Text9, Text10, Text11, Text12};
}

// Cancel is left out because it works the other way round: it is for the busy state, when these
// are disabled.
QList<QPushButton*> Form1::ButtonsOtherThanCancel() const {
    return {Command1, Command2, Command3, Command5, Command6, Command7};
}

void Form1::SetSettingsControlsEnabled(bool enabled) {
    // The element type is spelled out because the list mixes combo boxes and check boxes, from
    // which no common type could be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{Combo1, Combo2, FlashCheck, EepromCheck})
        widget->setEnabled(enabled);
}

// Locks everything a download depends on and swaps the two download buttons for Cancel. The
// controls keep their values, so CurrentSettings still works while busy.
void Form1::SetBusyState() {
    for (QPushButton* button : ButtonsOtherThanCancel())
        button->setEnabled(false);
    for (SettingTextBox* box : TextBoxes())
        box->setEnabled(false);
    Label2->clear();
    // CancelRequested is the engine's; it clears it as it calls this.
    Command4->show();
    // Needed at each start: disableCancelButton may have turned it off during an earlier download,
    // and SetIdleState hides the button without enabling it.
    Command4->setEnabled(true);
    Command4->raise();
    Command2->hide();
    Command6->hide();
    SetSettingsControlsEnabled(false);
}

void Form1::SetIdleState() {
    Label14->hide();
    ProgressBar1->hide();
    Label17->hide();
    Command2->show();
    Command6->show();
    Command4->hide();
    for (QPushButton* button : ButtonsOtherThanCancel())
        button->setEnabled(true);
    for (SettingTextBox* box : TextBoxes())
        box->setEnabled(true);
    Label2->setText(QStringLiteral("Idle"));
    Label14->clear();
    SetSettingsControlsEnabled(true);
}

// Takes a fresh copy of what the controls hold at this moment, without checking any of it. Later
// edits do not reach a copy already taken.
LoaderSettings Form1::CurrentSettings() const {
    LoaderSettings settings;
    settings.PortIndex = Combo1->currentIndex();
    settings.BaudIndex = Combo2->currentIndex();
    for (const TextSetting& text : TextSettings)
        settings.*text.field = (this->*text.box)->text();
    settings.DownloadEeprom = EepromCheck->value();
    settings.DownloadApplication = FlashCheck->value();
    return settings;
}

// Overwrites every setting in the window, including text typed but not yet saved. The fields match
// those of CurrentSettings one for one, and a setting added to one must be added to the other.
void Form1::ShowSettings(const LoaderSettings& settings) {
    Combo1->setCurrentIndex(settings.PortIndex);
    Combo2->setCurrentIndex(settings.BaudIndex);
    for (const TextSetting& text : TextSettings)
        (this->*text.box)->setText(settings.*text.field);
    EepromCheck->setValue(settings.DownloadEeprom);
    FlashCheck->setValue(settings.DownloadApplication);
}

void Form1::SetDefaultSettings() {
    // Changes the controls alone; the settings file stays as it is until a save or the closing of
    // the window.
    ShowSettings(LoaderSettings{});
}

void Form1::LoadSettings(const QString& path, const std::function<void()>& then) {
    LoaderSettings settings;
    const SettingsFileResult result = ::LoadSettings(path, settings);
    ShowSettings(settings);
    const auto goOn = [then] {
        if (then)
            then();
    };
    if (result.ok)
        return goOn();
    // The defaults are saved over the settings file when the window closes; a
    // damaged one may still hold the user's paths, so it is moved aside first.
    QString details = result.detail;
    if (result.damaged && path == DefaultSettingsFile()) {
        const QString backup = QDir::toNativeSeparators(path + QStringLiteral(".bak"));
        const SettingsFileResult kept = KeepDamagedSettingsFile(path);
        details =
            kept.ok ? QStringLiteral("The damaged file was kept as ") + backup + QStringLiteral(".")
                    : QStringLiteral("The damaged file could not be kept as ") + backup +
                          QStringLiteral(": ") + kept.warning;
    }
    if (m_closing)
        return goOn(); // nobody is left to read it
    OpenMessage(result.warning, MessageIcon::Warning, MessageButtons::Ok, details,
                QLatin1String(ProgramTitle), [goOn](MessageAnswer) { goOn(); });
}

void Form1::SaveSettings(const QString& path) {
    const SettingsFileResult result = ::SaveSettings(path, CurrentSettings());
    if (!result.ok)
        OpenMessage(result.warning, MessageIcon::Warning, MessageButtons::Ok, result.detail,
                    QLatin1String(ProgramTitle), [](MessageAnswer) {});
}

QString Form1::DefaultSettingsFile() const {
    return DefaultSettingsPath(m_programFolder);
}

QString Form1::Caption() const {
    return QLatin1String(ProgramTitle) + QStringLiteral(" - V ") + m_version.majorMinor();
}

MessageRequest Form1::Request(const QString& text, MessageIcon icon, MessageButtons buttons,
                              const QString& details, const QString& title) const {
    MessageRequest request;
    // The window title is the bare program title until Load sets the full caption, so a box opened
    // earlier with no title of its own shows the shorter one.
    request.title = title.isEmpty() ? windowTitle() : title;
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    request.details = details;
    return request;
}

void Form1::OpenMessage(const QString& text, MessageIcon icon, MessageButtons buttons,
                        const QString& details, const QString& title, MessageClosed closed,
                        bool defaultNo) {
    MessageRequest request = Request(text, icon, buttons, details, title);
    request.defaultNo = defaultNo;
    m_messages->open(this, request, std::move(closed));
}

void Form1::Load() {
    m_loading = true;
    ShowSplashThen([this] {
        setWindowTitle(Caption());
        // Shown before the settings are read, so that their warning stands
        // over the window rather than wherever the screen puts a lone box.
        if (!m_closing)
            show();
        LoadSettings(DefaultSettingsFile(), [this] { m_loading = false; });
    });
}

void Form1::ShowSplash() {
    ShowSplashThen({});
}

void Form1::ShowSplashThen(const std::function<void()>& closed) {
    if (m_splash) // it is modal: nothing can ask for a second one while it is up
        return;
    // Made afresh for every showing, so its load steps run each time.
    auto* splash = new frmSplash(m_version, this);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    // At start-up it is the only window up; its closing does not end the program.
    splash->setAttribute(Qt::WA_QuitOnClose, false);
    m_splash = splash;
    m_download->engine().setHeld(true);
    connect(splash, &QDialog::finished, this, [this, closed] {
        m_splash = nullptr;
        m_download->engine().setHeld(false);
        if (closed)
            closed();
    });
    splash->show();
}

void Form1::Timer2Timer() {
    Timer2.stop();
    // The splash may already have been closed by hand, and then there is nothing to do. Closing it
    // ends the exec in ShowSplash.
    if (m_splash)
        m_splash->close();
}

void Form1::DownloadFiles(int WaitForBootloader) {
    m_startButton = WaitForBootloader == 0 ? Command2 : Command6;
    // The engine reads and checks the files; a damaged one is its question.
    m_download->engine().DownloadFiles(WaitForBootloader);
}

void Form1::FocusStartButton() {
    // Null until a download button has been used. A disabled button cannot take the focus, so
    // SetIdleState has to come before this.
    if (m_startButton)
        m_startButton->setFocus(Qt::OtherFocusReason);
}

// The engine sets CancelRequested and disables the button itself.
void Form1::Command4Click() {
    m_download->engine().Command4Click();
}

// This and the getters below ask the engine each time, so the window holds no copy that could go
// stale. They need m_download and cannot be used before the constructor has made it.
bool Form1::CancelRequested() const {
    return m_download->engine().CancelRequested();
}

int Form1::TickCount() const {
    return m_download->engine().TickCount();
}

int Form1::CurrentFileKind() const {
    return m_download->engine().CurrentFileKind();
}

qint64 Form1::LinesRemaining() const {
    return m_download->engine().LinesRemaining();
}

qint64 Form1::LinesAtStart() const {
    return m_download->engine().LinesAtStart();
}

DownloadEngine& Form1::Engine() {
    return m_download->engine();
}

SerialPortControl& Form1::Port() {
    return m_download->port();
}

void Form1::Browse(SettingTextBox* box, const QString& filter) {
    BrowseDialog.ShowOpen(this, BrowseFor::Firmware, QStringLiteral("Select File to Download"),
                          filter, QStringLiteral("hex"), [box](const QString& path) {
                              box->setText(QDir::toNativeSeparators(path));
                          });
}

void Form1::Command1Click() {
    Browse(Text1, ApplicationFilter);
}

void Form1::Command7Click() {
    Browse(Text11, EepromFilter);
}

void Form1::OpenMenuClick() {
    BrowseDialog.ShowOpen(this, BrowseFor::Settings, QStringLiteral("Select Settings File to Open"),
                          SettingsFilter, SettingsExtension,
                          [this](const QString& path) { LoadSettings(path); });
}

void Form1::SaveMenuClick() {
    BrowseDialog.ShowSave(this, BrowseFor::Settings, QStringLiteral("Select Settings File to Save"),
                          SettingsFilter, SettingsExtension,
                          [this](const QString& path) { SaveSettings(path); });
}

void Form1::keyPressEvent(QKeyEvent* event) {
    // Keys that no control took: Enter presses the default button, Esc the
    // cancel button while it is there to be pressed.
    QPushButton* target = nullptr;
    // Qt reports the main key as Return and the one on the number pad as Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        target = Command2;
    else if (event->key() == Qt::Key_Escape)
        target = Command4;
    // The number pad's Enter arrives with the keypad modifier set, so that one is masked out. With
    // Ctrl, Shift or Alt held the key goes to the base class instead.
    if (target != nullptr && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // While busy Command2 is hidden, and while idle Command4 is, so Enter and Esc then do
        // nothing. The event is accepted all the same and goes no further.
        if (!target->isHidden() && target->isEnabled())
            target->click();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    switch (m_closeWarning) {
    case CloseWarning::Up: // closed again while the warning is up: it goes with the window
        m_closeWarning = CloseWarning::Answered;
        m_messages->dismiss();
        return event->accept();
    case CloseWarning::Answered:
        return event->accept();
    case CloseWarning::None:
        break;
    }
    // Closing cannot be refused: a download in progress is abandoned, and a
    // box that is up is closed; the engine ignores its answer. A load still
    // going on finishes unseen, so what it loaded is what is saved.
    m_closing = true;
    m_download->abandon();
    if (m_splash)
        m_splash->close();
    m_messages->dismiss();
    const SettingsFileResult saved = ::SaveSettings(DefaultSettingsFile(), CurrentSettings());
    if (saved.ok)
        return event->accept();
    if (!isVisible()) { // closed during the load: no window to hold a box
        qWarning("%s: %s", qPrintable(saved.warning), qPrintable(saved.detail));
        return event->accept();
    }
    // The window stays until the warning is answered, then closes.
    m_closeWarning = CloseWarning::Up;
    event->ignore();
    OpenMessage(saved.warning, MessageIcon::Warning, MessageButtons::Ok, saved.detail,
                QLatin1String(ProgramTitle), [this](MessageAnswer) {
                    if (m_closeWarning != CloseWarning::Up)
                        return;
                    m_closeWarning = CloseWarning::Answered;
                    QTimer::singleShot(0, this, &QWidget::close);
                });
}

void Form1::showEvent(QShowEvent* event) {
    // Done for the first showing alone, so a window the user has moved keeps its place when it is
    // shown again.
    if (!m_centred) {
        m_centred = true;
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            // The available area leaves out taskbars and the like. With 1920 by 1040 free and a
            // frame of 579 by 500, the centre is (959, 519) and the window goes to (670, 270).
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QMainWindow::showEvent(event);
}

frmSplash* Form1::OpenSplash() const {
    // Null whenever no splash is up, so callers must test it.
    return m_splash;
}
