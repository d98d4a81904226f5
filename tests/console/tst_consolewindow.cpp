// The console emulator's window driven as an operator would: controls found by name, message boxes
// answered through the dialogs layer, and a pseudo-terminal as the far end of the serial line, on
// which the test plays the dispenser.

#include "widgets/advled.h"
#include "widgets/benchevents.h"
#include "widgets/dialogs.h"
#include "tests/common/qtbytes.h"
#include "log/logpane.h"
#include "tests/common/ptypair.h"
#include "widgets/radiogroup.h"
#include "widgets/segmentdisplay.h"
#include "console/window/consolewindow.h"

#include <QApplication>
#include <QComboBox>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using console::TForm1;

namespace {

// The order is part of the contract: tests walk this list by index next to a list of expected
// flags, so position 0 is "Пуск", 1 "Стоп", 2 the pause button, 3 "Total", 4 "Прочитать" and 5
// "Записать". Moving an entry here means moving the flags in openingStartsPolling() and
// buttonsFollowReportedState_data() as well.
const QStringList kCommandButtons = {QStringLiteral("Button5"), QStringLiteral("Button6"),
                                     QStringLiteral("Button7"), QStringLiteral("Button8"),
                                     QStringLiteral("Button9"), QStringLiteral("Button10")};

// The next request the console sends: its first byte within a generous time, the rest as it
// follows without a pause.
QByteArray nextRequest(PtyPair &pty, std::chrono::milliseconds timeout = 3000ms)
{
    // Silence comes back as an empty array, which a caller's comparison with an expected frame
    // then fails on.
    QByteArray out = pty.read(1, timeout);
    // The 40 ms of silence that ends a request is well below the 200 ms poll period set in
    // windowOn(), so the requests of two successive ticks are not run together into one array.
    if (!out.isEmpty())
        out += pty.readUntilSilent(40ms, 1000ms);
    return out;
}

} // namespace

// Qt Test runs the private slots in order, once per row where a slot has a "_data" partner, with
// init() and cleanup() around every row. One object serves the whole run, so what a test leaves in
// the members would reach the next one; windows and pseudo-terminals are therefore locals of the
// tests.
class TestConsoleWindow : public QObject
{
    Q_OBJECT

private:
    // Every box the window asks for, in order; message boxes are answered "ok", error reports
    // "continue", save dialogs with m_savePath. m_onMessage, when set, runs while a message box
    // is "open".
    QList<DialogRequest> m_dialogs;
    // Runs inside the dialog handler, while the window's code that asked for the box is still
    // waiting for its answer. The callbacks capture locals of their test by reference, which is
    // why init() drops the previous one before the next test starts.
    std::function<void(const DialogRequest &)> m_onMessage;

    // Keeps the order in which the boxes were asked for. An empty list means that no box of this
    // kind appeared, so comparing the whole list checks the text and the number of boxes together.
    QStringList texts(DialogRequest::Kind kind) const
    {
        QStringList out;
        for (const DialogRequest &r : m_dialogs)
            if (r.kind == kind)
                out << r.text;
        return out;
    }

    // Searches the whole tree below the widget for an object with both this name and this class,
    // so a right name with a wrong T counts as missing. qFatal() then ends the test program, and
    // callers may use the result without a null check.
    template<typename T>
    static T *control(QWidget &w, const QString &name)
    {
        T *c = w.findChild<T *>(name);
        if (!c)
            qFatal("no control %s", qPrintable(name));
        return c;
    }
    static QPushButton *button(QWidget &w, const QString &name)
    {
        return control<QPushButton>(w, name);
    }
    static QLineEdit *field(QWidget &w, const QString &name) { return control<QLineEdit>(w, name); }
    // The lamp as text, colour first and then its state: "green on", "red off" or, before the port
    // was ever opened, "green disabled".
    static QString lamp(QWidget &w)
    {
        return control<AdvLed>(w, QStringLiteral("AdvLed1"))->describe();
    }

    // A window on the pseudo-terminal's slave with a short poll period: short enough for quick
    // tests, long enough that the test, playing the dispenser, answers every request before the
    // next tick even on a busy machine.
    static std::unique_ptr<TForm1> windowOn(const PtyPair &pty)
    {
        // The path given to the constructor is selected as the port, so a click on "Button1" is
        // enough to open it. Tests declare the PtyPair before the window, and the window is
        // therefore destroyed first.
        auto w = std::make_unique<TForm1>(pty.slavePath());
        // The period is read when the port is opened, so it has to be in the field before
        // "Button1" is clicked; tests that need another period overwrite it in between.
        field(*w, QStringLiteral("Edit3"))->setText(QStringLiteral("200"));
        return w;
    }

    // Opens the port and answers the first status request with a status reply in the given state
    // (nozzle 1); returns the request that follows, which the console sends after handling it.
    static QByteArray openAndReport(TForm1 &w, PtyPair &pty, int state)
    {
        // Failures are told by an empty result because the QVERIFY and QCOMPARE macros return
        // without a value and cannot stand in a function that returns one. Callers check the
        // result themselves. The frame compared is address 01's, so this works only with the
        // address selected at start-up.
        button(w, QStringLiteral("Button1"))->click();
        if (!w.connected())
            return {};
        if (nextRequest(pty) != fakes::qframe("01S"))
            return {};
        // State 6 gives "01S61": address, S, one digit of state, one of nozzle.
        pty.write(fakes::qframe("01S" + std::to_string(state) + "1"));
        // The request returned here is still unanswered when the test goes on. The next frame a
        // test writes is the reply to it, and a command clicked meanwhile can go out only after
        // that. Receiving it also proves that the status reply has been handled, so the panel can
        // be checked at once.
        return nextRequest(pty);
    }

private slots:
    // When this fails Qt Test runs none of the test functions, so a wrong locale shows as one
    // clear message instead of a failure in every test that expects a comma, such as "2,50" or
    // "9876,54".
    void initTestCase()
    {
        // The window reads the system's separator; ctest runs the tests in a Russian locale.
        QVERIFY2(QLocale::system().decimalPoint() == QStringLiteral(","),
                 "run with LANG=ru_RU.UTF-8, as ctest does");
    }

    void init()
    {
        // Tests compare the complete list of boxes, so anything kept from the row before would be
        // counted against this one.
        m_dialogs.clear();
        m_onMessage = nullptr;
        // Takes the place of real message boxes, which would wait for a user. It is called
        // synchronously and may be entered again: when the line is lost while a message is "open",
        // the error report arrives inside m_onMessage. That inner call takes the ErrorReport
        // branch and does not run m_onMessage a second time.
        Dialogs::setHandler([this](const DialogRequest &r) -> std::optional<QString> {
            // Recorded before it is answered, so a box that leads to another one stands ahead of
            // it in the list.
            m_dialogs << r;
            switch (r.kind) {
            case DialogRequest::ErrorReport: return QStringLiteral("continue");
            case DialogRequest::SaveFile: return QString();
            default:
                if (m_onMessage)
                    m_onMessage(r);
                return QStringLiteral("ok");
            }
        });
    }

    // The handler captures this object, so it is taken out again after each row; Qt Test calls
    // cleanup() after a failed row too.
    void cleanup() { Dialogs::setHandler(nullptr); }

    // --- start-up -------------------------------------------------------------------------------

    void startUpContents_data()
    {
        // The name serves both as the row's tag and as the object name to look up. The property is
        // read by its name, so one test body covers buttons, labels, edits, displays, combo boxes
        // and groups, although their text sits in "text", "caption", "currentText", "title" or
        // "plainText".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enabled");

        const auto row = [](const char *name, const char *property, const QVariant &value,
                            bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QByteArray(property) << value
                                << enabled;
        };
        // Texts are compared letter for letter as the window shows them, so a changed caption has
        // to be changed here too.
        row("Button1", "text", QStringLiteral("Включить"));
        row("Button2", "text", QStringLiteral("Созранить"));
        row("Button3", "text", QStringLiteral("Очистить"));
        row("Button4", "text", QStringLiteral("Выход"));
        // The six command buttons start disabled because no port is open; their captions are set
        // regardless.
        row("Button5", "text", QStringLiteral("Пуск"), false);
        row("Button6", "text", QStringLiteral("Стоп"), false);
        row("Button7", "text", QStringLiteral("Пауза"), false);
        row("Button8", "text", QStringLiteral("Total"), false);
        row("Button9", "text", QStringLiteral("Прочитать"), false);
        row("Button10", "text", QStringLiteral("Записать"), false);
        row("Label1", "text", QStringLiteral("Отпущено (литров):"));
        row("Label2", "text", QStringLiteral("К оплате (сум):"));
        row("Label3", "text", QStringLiteral("Цена 1 литра (сум):"));
        row("Label4", "text", QStringLiteral("Доза (литр/сум):"));
        row("Label5", "text", QStringLiteral("Выбор порта:"));
        row("Label6", "text", QStringLiteral("T (ms):"));
        row("Label7", "text", QStringLiteral("Колонка:"));
        row("Label8", "text", QStringLiteral("Пост:"));
        row("Label9", "text", QStringLiteral("Пармметр:"));
        // Enabled although it is hidden at start-up: isEnabled() says nothing about visibility,
        // which startUpWindow() checks.
        row("Label10", "text", QStringLiteral("Запрос"));
        row("JLabel1", "text", QStringLiteral("Birven"));
        row("Edit1", "text", QStringLiteral("2,50"));
        row("Edit2", "text", QStringLiteral("9"));
        row("Edit3", "text", QStringLiteral("300"));
        row("Edit4", "text", QString());
        row("LEDNumber1", "caption", QStringLiteral("0000,00"));
        row("LEDNumber2", "caption", QStringLiteral("0000,00"));
        row("ComComboBox1", "currentText", QString());
        row("ComboBox1", "currentText", QStringLiteral("1"));
        row("ComboBox2", "currentText", QStringLiteral("1"));
        row("RadioGroup1", "title", QStringLiteral("Отпуск по"));
        row("RadioGroup2", "title", QStringLiteral("Параметры:"));
        row("Memo1", "plainText", QString());
    }

    void startUpContents()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        QFETCH(bool, enabled);

        TForm1 w;
        // Searched directly and not through control(), so a missing widget fails its own row and
        // leaves the other rows to run.
        QWidget *c = w.findChild<QWidget *>(name);
        QVERIFY2(c, qPrintable(name));
        QCOMPARE(c->property(property.constData()), value);
        QCOMPARE(c->isEnabled(), enabled);
        QVERIFY(m_dialogs.isEmpty());
    }

    void startUpWindow()
    {
        TForm1 w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Эмулятор пульта Birven"));
        // The client area keeps its size below the menu bar, which carries the file, line and help
        // menus.
        const auto *bar = w.findChild<QMenuBar *>(QStringLiteral("MenuBar"));
        QVERIFY(bar);
        // The bar's height depends on the style, so it is measured and added to the fixed 486
        // pixels of client area: a bar 22 pixels high would mean a window of 807 by 508. Equal
        // minimum and maximum sizes keep the window from being resized.
        QCOMPARE(bar->geometry(), QRect(0, 0, 807, bar->height()));
        QCOMPARE(w.minimumSize(), QSize(807, 486 + bar->height()));
        QCOMPARE(w.maximumSize(), QSize(807, 486 + bar->height()));
        QStringList menus;
        for (const QAction *a : bar->actions())
            menus << a->text();
        // The ampersands mark the keyboard mnemonics and belong to the text. The order matters
        // beyond this test, since statisticsWindowNumbers() takes the line menu as action 1 of the
        // bar.
        QCOMPARE(menus, (QStringList{"&Файл", "&Линия", "&Справка"}));
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(!w.connected());

        auto *calling = control<QLabel>(w, QStringLiteral("Label10"));
        // The window is not shown in this test, so isVisible() would be false for every control in
        // it; isHidden() tells whether the label itself was hidden.
        QVERIFY(calling->isHidden());
        QVERIFY(calling->font().bold());
        QCOMPARE(calling->palette().color(QPalette::WindowText), QColor(Qt::red));
        for (const QString &name : kCommandButtons)
            QVERIFY2(button(w, name)->font().bold(), qPrintable(name));

        auto *byKind = control<RadioGroup>(w, QStringLiteral("RadioGroup1"));
        QCOMPARE(byKind->items(), QStringList({QStringLiteral("литрам"), QStringLiteral("сумам")}));
        QCOMPARE(byKind->itemIndex(), 0);
        auto *parameters = control<RadioGroup>(w, QStringLiteral("RadioGroup2"));
        QCOMPARE(
            parameters->items(),
            QStringList({QStringLiteral("Max_Fill_Time"), QStringLiteral("Max_Auth_Timer"),
                         QStringLiteral("Line_Fault_Timeout"), QStringLiteral("Min_Fueling_Vol")}));
        QCOMPARE(parameters->itemIndex(), 0);

        auto *address = control<QComboBox>(w, QStringLiteral("ComboBox1"));
        // Addresses run from 1 to 13, so index and address differ by one: index 12 is address 13.
        QCOMPARE(address->count(), 13);
        QCOMPARE(address->itemText(12), QStringLiteral("13"));
        QVERIFY(!address->isEditable());
        auto *nozzle = control<QComboBox>(w, QStringLiteral("ComboBox2"));
        // Nozzles start from 0, so here index and number agree, and the initial index 1 is nozzle
        // 1.
        QCOMPARE(nozzle->count(), 7);
        QCOMPARE(nozzle->itemText(0), QStringLiteral("0"));
        QCOMPARE(nozzle->currentIndex(), 1);
        // Index -1 is no selection: the window was given no port, and it picks none by itself.
        QCOMPARE(control<QComboBox>(w, QStringLiteral("ComComboBox1"))->currentIndex(), -1);

        for (const char *name : {"LEDNumber1", "LEDNumber2"})
            QCOMPARE(control<SegmentDisplay>(w, QString::fromLatin1(name))->columns(), 6);
        QCOMPARE(lamp(w), QStringLiteral("green disabled"));
    }

    void commandLinePortIsSelected()
    {
        PtyPair pty;
        TForm1 w(pty.slavePath());
        auto *ports = control<QComboBox>(w, QStringLiteral("ComComboBox1"));
        QCOMPARE(ports->currentText(), pty.slavePath());
        // The selected entry is also the first one in the list with this path, so an earlier
        // duplicate of it would fail here.
        QCOMPARE(ports->findText(pty.slavePath()), ports->currentIndex());
    }

    void tabReachesOnlyListedControls()
    {
        TForm1 w;
        w.show();
        // Without an active window the application has no focus widget, and the key clicks below
        // would have no target.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The command buttons are disabled while closed, and a disabled button takes no focus.
        for (const QString &name : kCommandButtons)
            button(w, name)->setEnabled(true);

        // The controls Tab may stop at. The port, address and nozzle boxes, the price, dose and
        // period fields, the log and the remaining buttons are left out on purpose of the
        // comparison: reaching one of them adds a name to the set and fails the test.
        const QSet<QString> listed = {"Button5", "Button6",     "Button7",     "Button8",
                                      "Button2", "RadioGroup1", "RadioGroup2", "Edit4"};
        // The named control a focused widget belongs to (a radio button to its group).
        const QRegularExpression named(
            QStringLiteral("^(Button\\d+|Edit\\d|ComboBox\\d|ComComboBox1|RadioGroup\\d|Memo1)$"));
        // Climbs from the focused widget towards the window until a name matches. A widget with no
        // such ancestor is reported by its class in angle brackets, so an unexpected stop shows up
        // in the failure text instead of being lost.
        const auto owner = [&w, &named](QWidget *focused) {
            for (QWidget *p = focused; p && p != &w; p = p->parentWidget())
                if (named.match(p->objectName()).hasMatch())
                    return p->objectName();
            return focused ? QStringLiteral("<%1>").arg(focused->metaObject()->className())
                           : QStringLiteral("<none>");
        };

        // A known starting point; the wait allows for focus arriving a little later than the call.
        button(w, QStringLiteral("Button2"))->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(owner(QApplication::focusWidget()), QStringLiteral("Button2"));
        QSet<QString> reached;
        // Thirty steps for eight expected stops lead round the chain more than once, so "Button2",
        // where the walk starts, is also reached by Tab. Being a set, the result proves which
        // controls are reached and not in what order.
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << owner(QApplication::focusWidget());
        }
        QCOMPARE(reached, listed);
    }

    // --- opening ------------------------------------------------------------------------------

    void periodMustBeANumber_data()
    {
        QTest::addColumn<QString>("period");
        QTest::newRow("empty") << QString();
        QTest::newRow("letters") << QStringLiteral("abc");
        // 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit number holds. Wrapped
        // round it would be 0, and a period of 0 is accepted, so this has to be refused as no
        // number.
        QTest::newRow("beyond 32 bits") << QStringLiteral("4294967296");
    }

    void periodMustBeANumber()
    {
        QFETCH(QString, period);
        PtyPair pty;
        auto w = windowOn(pty);
        // setText() bypasses the key filter, which is how letters get into a field that takes
        // digits from the keyboard.
        field(*w, QStringLiteral("Edit3"))->setText(period);
        button(*w, QStringLiteral("Button1"))->click();

        QCOMPARE(texts(DialogRequest::Message),
                 QStringList{QStringLiteral("Не указан период опроса колонки.")});
        QVERIFY(!w->connected());
        QCOMPARE(button(*w, QStringLiteral("Button1"))->text(), QStringLiteral("Включить"));
        QCOMPARE(lamp(*w), QStringLiteral("green disabled"));
        QVERIFY(pty.read(1, 400ms).isEmpty());
    }

    // Zero is a number and passes the check that refuses an empty field: the port opens and no
    // error is shown. The 600 ms of silence would hold three requests at the usual 200 ms.
    void periodZeroOpensButNeverPolls()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        field(*w, QStringLiteral("Edit3"))->setText(QStringLiteral("0"));
        button(*w, QStringLiteral("Button1"))->click();
        QVERIFY(w->connected());
        QCOMPARE(button(*w, QStringLiteral("Button1"))->text(), QStringLiteral("Отключить"));
        QVERIFY(pty.read(1, 600ms).isEmpty());
        QVERIFY(m_dialogs.isEmpty());
    }

    // With no port selected the click is ignored without a message, unlike a selected port that
    // fails to open, which is reported.
    void noPortChosenDoesNothing()
    {
        TForm1 w;
        QVERIFY(control<QComboBox>(w, QStringLiteral("ComComboBox1"))->currentText().isEmpty());
        button(w, QStringLiteral("Button1"))->click();
        QVERIFY(!w.connected());
        QVERIFY(m_dialogs.isEmpty());
        QCOMPARE(button(w, QStringLiteral("Button1"))->text(), QStringLiteral("Включить"));
    }

    void portThatCannotOpenIsReported()
    {
        TForm1 w(QStringLiteral("/dev/no-such-serial-port"));
        button(w, QStringLiteral("Button1"))->click();
        QVERIFY(!w.connected());
        // The failure arrives as an error report and not as a plain message. Just its beginning is
        // compared, leaving the rest of the text free.
        const QStringList reports = texts(DialogRequest::ErrorReport);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().startsWith(u"Unable to open com port"),
                 qPrintable(reports.first()));
        QCOMPARE(button(w, QStringLiteral("Button1"))->text(), QStringLiteral("Включить"));
    }

    void openingStartsPolling_data()
    {
        QTest::addColumn<int>("addressIndex");
        QTest::addColumn<QByteArray>("firstRequest");
        // Written out as raw bytes, so the framing is checked without the help of qframe(). The
        // last byte is the exclusive or of those after the leading 02: 30 ^ 31 ^ 53 = 52 in
        // hexadecimal.
        QTest::newRow("dispenser 1") << 0 << fakes::qhex("02 30 31 53 52");
        // Index 12 of the address box is dispenser 13.
        QTest::newRow("dispenser 13") << 12 << fakes::qframe("13S");
    }

    void openingStartsPolling()
    {
        QFETCH(int, addressIndex);
        QFETCH(QByteArray, firstRequest);
        PtyPair pty;
        auto w = windowOn(pty);
        control<QComboBox>(*w, QStringLiteral("ComboBox1"))->setCurrentIndex(addressIndex);
        // A value other than zero, so that the zeros found after the click prove that opening
        // resets the display.
        control<SegmentDisplay>(*w, QStringLiteral("LEDNumber1"))
            ->setCaption(QStringLiteral("12,34"));
        button(*w, QStringLiteral("Button1"))->click();

        // What opening itself does, before the first tick.
        QVERIFY(w->connected());
        QCOMPARE(button(*w, QStringLiteral("Button1"))->text(), QStringLiteral("Отключить"));
        // In the order of kCommandButtons: the same buttons as in the Idle state. This holds just
        // until the first request goes out, after which they are all off, so these checks must
        // stay ahead of nextRequest().
        const QList<bool> afterOpen = {true, false, false, true, true, true};
        for (int i = 0; i < kCommandButtons.size(); ++i)
            QCOMPARE(button(*w, kCommandButtons[i])->isEnabled(), afterOpen[i]);
        // Address and nozzle cannot be changed while the port is open; closingStopsPolling()
        // checks that closing releases them.
        QVERIFY(!control<QComboBox>(*w, QStringLiteral("ComboBox1"))->isEnabled());
        QVERIFY(!control<QComboBox>(*w, QStringLiteral("ComboBox2"))->isEnabled());
        QCOMPARE(control<SegmentDisplay>(*w, QStringLiteral("LEDNumber1"))->caption(),
                 QStringLiteral("0000,00"));
        QCOMPARE(lamp(*w), QStringLiteral("green on"));

        QCOMPARE(nextRequest(pty), firstRequest);
        // No state reported yet: every command button off, the pause button without caption.
        for (const QString &name : kCommandButtons)
            QVERIFY2(!button(*w, name)->isEnabled(), qPrintable(name));
        QCOMPARE(button(*w, QStringLiteral("Button7"))->text(), QString());
        QTRY_VERIFY(control<LogPane>(*w, QStringLiteral("Memo1"))->lineCount() >= 4);
        QVERIFY(m_dialogs.isEmpty());
    }

    // --- what the reported state does to the panel -----------------------------------------------

    void buttonsFollowReportedState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<bool>>("enabled"); // Пуск, Стоп, 7, Total, Прочитать, Записать
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("calling");
        QTest::addColumn<QString>("lamp");
        // The request the console chooses once it has handled the state: S for most states, L
        // after 6 and 8, T after 9. It is what openAndReport() returns.
        QTest::addColumn<QByteArray>("next");

        const QString pause = QStringLiteral("Пауза");
        const QString resume = QStringLiteral("Далее");
        const auto on = QStringLiteral("green on");
        const auto red = QStringLiteral("red on");
        using L = QList<bool>;
        QTest::newRow("1 Idle") << 1 << L{1, 0, 0, 1, 1, 1} << pause << false << on
                                << fakes::qframe("01S");
        QTest::newRow("2 Calling")
            << 2 << L{1, 0, 0, 1, 0, 0} << pause << true << on << fakes::qframe("01S");
        QTest::newRow("3 Authorised")
            << 3 << L{0, 1, 0, 0, 0, 0} << pause << false << red << fakes::qframe("01S");
        QTest::newRow("4 Started")
            << 4 << L{0, 0, 1, 0, 0, 0} << pause << false << red << fakes::qframe("01S");
        QTest::newRow("5 Suspend started")
            << 5 << L{0, 1, 1, 0, 0, 0} << resume << false << red << fakes::qframe("01S");
        QTest::newRow("6 Fuelling")
            << 6 << L{0, 0, 1, 0, 0, 0} << pause << false << red << fakes::qframe("01L");
        QTest::newRow("7 Suspend fueling")
            << 7 << L{0, 1, 1, 0, 0, 0} << resume << false << red << fakes::qframe("01S");
        QTest::newRow("8 Stop") << 8 << L{0, 0, 0, 1, 0, 0} << pause << false << red
                                << fakes::qframe("01L");
        QTest::newRow("9 End") << 9 << L{0, 0, 0, 1, 0, 0} << pause << false << red
                               << fakes::qframe("01T");
    }

    void buttonsFollowReportedState()
    {
        QFETCH(int, state);
        QFETCH(QList<bool>, enabled);
        QFETCH(QString, caption);
        QFETCH(bool, calling);
        QFETCH(QString, lamp);
        QFETCH(QByteArray, next);

        PtyPair pty;
        auto w = windowOn(pty);
        // Comparing the follow-up request first also orders the test: it is sent after the status
        // reply was handled, so the buttons checked below already reflect the new state.
        QCOMPARE(openAndReport(*w, pty, state), next);
        for (int i = 0; i < kCommandButtons.size(); ++i)
            QVERIFY2(button(*w, kCommandButtons[i])->isEnabled() == enabled[i],
                     qPrintable(kCommandButtons[i]));
        QCOMPARE(button(*w, QStringLiteral("Button7"))->text(), caption);
        // The window is never shown here, so the label is asked whether it would be visible if the
        // window were.
        QCOMPARE(control<QLabel>(*w, QStringLiteral("Label10"))->isVisibleTo(w.get()), calling);
        // The fetched column hides the method of the same name, hence the explicit this.
        QCOMPARE(this->lamp(*w), lamp);
        QVERIFY(m_dialogs.isEmpty());
    }

    // --- the operator's commands -----------------------------------------------------------------

    void commandRequests_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("dose");
        QTest::addColumn<QString>("price");
        QTest::addColumn<bool>("byAmount");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message"); // empty: none
        QTest::addColumn<QByteArray>("request");

        const QString b5 = QStringLiteral("Button5");
        const QString b10 = QStringLiteral("Button10");
        const QString none;
        const QString dose = QStringLiteral("Доза не может быть больше 9999,99.");
        const QString price = QStringLiteral("Цена не может быть больше 99,99.");
        const QString noValue = QStringLiteral("Не указан записываемый параметр.");
        const QString bigValue = QStringLiteral("Значение параметра не может быть больше 9999.");
        const QString nine = QStringLiteral("9");
        const QString p250 = QStringLiteral("2,50");
        // What follows a refused command: the console goes on polling as though the button had not
        // been pressed.
        const QByteArray status = fakes::qframe("01S");

        // Raw bytes of "01V1;000900;0250", closed by the check byte 68. Dose and price are sent in
        // hundredths, padded with zeros to six and four digits: 9 becomes 000900 and 2,50 becomes
        // 0250.
        QTest::newRow("Пуск by litres")
            << 1 << nine << p250 << false << none << b5 << none
            << fakes::qhex("02 30 31 56 31 3B 30 30 30 39 30 30 3B 30 32 35 30 68");
        // Choosing money changes the letter from V to M; the digits of the dose are built in the
        // same way.
        QTest::newRow("Пуск by money")
            << 1 << nine << p250 << true << none << b5 << none << fakes::qframe("01M1;000900;0250");
        QTest::newRow("Пуск in Calling") << 2 << QStringLiteral("12,5") << p250 << false << none
                                         << b5 << none << fakes::qframe("01V1;001250;0250");
        // The largest values pass the check and go out exactly as typed.
        QTest::newRow("largest dose and price")
            << 1 << QStringLiteral("9999,99") << QStringLiteral("99,99") << false << none << b5
            << none << fakes::qframe("01V1;999999;9999");
        QTest::newRow("dose too large")
            << 1 << QStringLiteral("10000") << p250 << false << none << b5 << dose << status;
        // The dose exceeds the limit by less than a hundredth and is accepted. The third decimal
        // is cut off, giving 999999; rounding up would give 10000,00, which needs seven digits
        // where the field has six.
        QTest::newRow("dose by a hundredth")
            << 1 << QStringLiteral("9999,999") << p250 << false << none << b5 << none
            << fakes::qframe("01V1;999999;0250");
        // Twenty digits, more than a 64-bit integer holds, and still answered with the ordinary
        // message about the dose.
        QTest::newRow("dose beyond reading") << 1 << QStringLiteral("99999999999999999999") << p250
                                             << false << none << b5 << dose << status;
        QTest::newRow("price too large")
            << 1 << nine << QStringLiteral("100") << false << none << b5 << price << status;
        QTest::newRow("price by a hundredth")
            << 1 << nine << QStringLiteral("99,991") << false << none << b5 << none
            << fakes::qframe("01V1;000900;9999");
        // One message and not two: the dose is checked first, and its refusal ends the command
        // before the price is looked at.
        QTest::newRow("both too large: the dose first")
            << 1 << QStringLiteral("10000") << QStringLiteral("100") << false << none << b5 << dose
            << status;
        QTest::newRow("Стоп in Authorised")
            << 3 << nine << p250 << false << none << QStringLiteral("Button6") << none
            << fakes::qframe("01B");
        // Pausing sends the same B as "Стоп" does.
        QTest::newRow("Пауза in Fuelling")
            << 6 << nine << p250 << false << none << QStringLiteral("Button7") << none
            << fakes::qframe("01B");
        // The same button under its other caption: in a suspended state it sends G to go on.
        QTest::newRow("Далее in Suspend fueling")
            << 7 << nine << p250 << false << none << QStringLiteral("Button7") << none
            << fakes::qframe("01G");
        QTest::newRow("Стоп in Suspend started")
            << 5 << nine << p250 << false << none << QStringLiteral("Button6") << none
            << fakes::qframe("01B");
        QTest::newRow("Total") << 1 << nine << p250 << false << none << QStringLiteral("Button8")
                               << none << fakes::qhex("02 30 31 43 31 73");
        // The two digits after Z are the index of the parameter selected in "RadioGroup2", here
        // the first one, 00.
        QTest::newRow("Прочитать") << 1 << nine << p250 << false << none
                                   << QStringLiteral("Button9") << none << fakes::qframe("01Z00");
        // Index and value follow each other without a separator: 00 for the parameter, then 0500
        // for the value padded to four digits. Four digits are also why 9999 is the largest value.
        QTest::newRow("Записать") << 1 << nine << p250 << false << QStringLiteral("500") << b10
                                  << none << fakes::qframe("01W000500");
        QTest::newRow("Записать 9999") << 1 << nine << p250 << false << QStringLiteral("9999")
                                       << b10 << none << fakes::qframe("01W009999");
        QTest::newRow("Записать empty")
            << 1 << nine << p250 << false << QString() << b10 << noValue << status;
        QTest::newRow("Записать 10000")
            << 1 << nine << p250 << false << QStringLiteral("10000") << b10 << bigValue << status;
        // A value below the range gets the same message as one above it.
        QTest::newRow("Записать negative")
            << 1 << nine << p250 << false << QStringLiteral("-1") << b10 << bigValue << status;
        QTest::newRow("Записать beyond 32 bits")
            << 1 << nine << p250 << false << QStringLiteral("99999999999") << b10 << bigValue
            << status;
    }

    void commandRequests()
    {
        QFETCH(int, state);
        QFETCH(QString, dose);
        QFETCH(QString, price);
        QFETCH(bool, byAmount);
        QFETCH(QString, value);
        QFETCH(QString, button);
        QFETCH(QString, message);
        QFETCH(QByteArray, request);

        PtyPair pty;
        auto w = windowOn(pty);
        // From here one request is waiting for its reply, and the fields can be filled and the
        // button pressed before the console takes its next decision.
        QVERIFY(!openAndReport(*w, pty, state).isEmpty());

        // Set directly and not typed, so that values the key filters would alter, such as "-1",
        // reach the check behind the button.
        field(*w, QStringLiteral("Edit2"))->setText(dose);
        field(*w, QStringLiteral("Edit1"))->setText(price);
        field(*w, QStringLiteral("Edit4"))->setText(value);
        control<RadioGroup>(*w, QStringLiteral("RadioGroup1"))->setItemIndex(byAmount ? 1 : 0);
        // Clicking a disabled button does nothing, so without this line a wrongly disabled button
        // would look like a command that was never sent.
        QVERIFY(this->button(*w, button)->isEnabled());
        this->button(*w, button)->click();
        QCOMPARE(texts(DialogRequest::Message),
                 message.isEmpty() ? QStringList() : QStringList{message});

        // The reply to the request still outstanding; the operator's request goes next.
        pty.write(fakes::qframe("01S" + std::to_string(state) + "1"));
        QCOMPARE(nextRequest(pty), request);
        QVERIFY(texts(DialogRequest::ErrorReport).isEmpty());
    }

    void totalsBoxHoldsThePolling()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        button(*w, QStringLiteral("Button8"))->click();
        pty.write(fakes::qframe("01S11"));
        QCOMPARE(nextRequest(pty), fakes::qframe("01C1"));

        // A marker that a read cannot be mistaken for: if the box never opened it would still be
        // here, whereas an empty array means that the box was open and nothing was sent.
        QByteArray whileOpen = "not run";
        // Half a second is longer than two poll periods, so with polling running a request would
        // have been caught.
        m_onMessage = [&](const DialogRequest &) { whileOpen = pty.read(1, 500ms); };
        // The last two digits are hundredths: 123456789 is shown as 1234567,89 litres.
        pty.write(fakes::qframe("01C1;123456789"));
        const QByteArray afterBox = nextRequest(pty);

        QCOMPARE(
            texts(DialogRequest::Message),
            QStringList{QStringLiteral("Заправлено с начала эксплуатации 1234567,89 литров.")});
        QCOMPARE(whileOpen, QByteArray());
        QCOMPARE(afterBox, fakes::qframe("01S"));
    }

    void transactionReplyFillsDisplaysAndPrice()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 9), fakes::qframe("01T"));
        // Differs from the price in the reply, so finding 43,21 below proves that the field was
        // overwritten.
        field(*w, QStringLiteral("Edit1"))->setText(QStringLiteral("7"));
        // Full-width values with no repeated digit: a field read one byte off shows another number.
        pty.write(fakes::qframe("01T1a9;123456;987654;4321"));
        // N follows once the T reply has been handled, so the displays can be read without
        // waiting. Of the reply's fields, 123456 goes to "LEDNumber2", 987654 to "LEDNumber1" and
        // 4321 to the price, each with two decimals.
        QCOMPARE(nextRequest(pty), fakes::qframe("01N"));
        QCOMPARE(control<SegmentDisplay>(*w, QStringLiteral("LEDNumber1"))->caption(),
                 QStringLiteral("9876,54"));
        QCOMPARE(control<SegmentDisplay>(*w, QStringLiteral("LEDNumber2"))->caption(),
                 QStringLiteral("1234,56"));
        QCOMPARE(field(*w, QStringLiteral("Edit1"))->text(), QStringLiteral("43,21"));
    }

    void parameterReplyMovesTheGroup()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        button(*w, QStringLiteral("Button9"))->click();
        pty.write(fakes::qframe("01S11"));
        QCOMPARE(nextRequest(pty), fakes::qframe("01Z00"));
        // The reply names parameter 02 although 00 was asked for. The group follows the reply,
        // moving from index 0 to 2, and the remaining digits 4321 become the value.
        pty.write(fakes::qframe("01Z024321"));
        QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
        QCOMPARE(control<RadioGroup>(*w, QStringLiteral("RadioGroup2"))->itemIndex(), 2);
        QCOMPARE(field(*w, QStringLiteral("Edit4"))->text(), QStringLiteral("4321"));
    }

    // --- errors inside the tick ------------------------------------------------------------------

    void tickErrorStopsPolling_data()
    {
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("report");
        // The price is not examined when the button is pressed, but when the request is put
        // together after the next reply; that is where "abc" fails.
        QTest::newRow("price no number when V is built")
            << QStringLiteral("abc") << QStringLiteral("Button5") << fakes::qframe("01S11")
            << QStringLiteral("Цена 1 литра: 'abc' is not a valid floating point value");
        // Index 07 with the value 0500, while the group's four items have the indices 0 to 3.
        QTest::newRow("parameter index the group lacks")
            << QStringLiteral("2,50") << QStringLiteral("Button9") << fakes::qframe("01Z070500")
            << QStringLiteral("List index out of bounds (7)");
    }

    void tickErrorStopsPolling()
    {
        QFETCH(QString, price);
        QFETCH(QString, button);
        QFETCH(QByteArray, reply);
        QFETCH(QString, report);

        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        field(*w, QStringLiteral("Edit1"))->setText(price);
        this->button(*w, button)->click();
        QVERIFY(texts(DialogRequest::Message).isEmpty()); // no number is not the button's to judge
        // Answers the S still outstanding, in the second row too: the Z reply is written without
        // waiting for a Z request to go out.
        pty.write(reply);

        QTRY_COMPARE(texts(DialogRequest::ErrorReport).size(), 1);
        QVERIFY2(texts(DialogRequest::ErrorReport).first().startsWith(report),
                 qPrintable(texts(DialogRequest::ErrorReport).first()));
        // Three periods without a request: the error has stopped the polling, yet the port stays
        // open, as the next line checks.
        QVERIFY(pty.read(1, 600ms).isEmpty());
        QVERIFY(w->connected());

        // Closing and opening again starts polling afresh.
        this->button(*w, QStringLiteral("Button1"))->click();
        this->button(*w, QStringLiteral("Button1"))->click();
        QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
        // Still the one report from before. In the first row the price is "abc" as it was, so a
        // "Пуск" surviving the reopening would have failed again; closing drops the waiting
        // command.
        QCOMPARE(texts(DialogRequest::ErrorReport).size(), 1);
    }

    // --- closing ------------------------------------------------------------------------------

    void closingStopsPolling_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("lamp");
        // The lamp goes off but keeps the colour of the last state, and the pause button keeps its
        // last caption.
        QTest::newRow("Calling") << 2 << QStringLiteral("Пауза") << QStringLiteral("green off");
        QTest::newRow("Fuelling") << 6 << QStringLiteral("Пауза") << QStringLiteral("red off");
        QTest::newRow("Suspend fueling")
            << 7 << QStringLiteral("Далее") << QStringLiteral("red off");
    }

    void closingStopsPolling()
    {
        QFETCH(int, state);
        QFETCH(QString, caption);
        QFETCH(QString, lamp);

        PtyPair pty;
        auto w = windowOn(pty);
        QVERIFY(!openAndReport(*w, pty, state).isEmpty());
        auto *calling = control<QLabel>(*w, QStringLiteral("Label10"));
        QCOMPARE(calling->isVisibleTo(w.get()), state == 2);

        button(*w, QStringLiteral("Button1"))->click();
        QVERIFY(!w->connected());
        QCOMPARE(button(*w, QStringLiteral("Button1"))->text(), QStringLiteral("Включить"));
        for (const QString &name : kCommandButtons)
            QVERIFY2(!button(*w, name)->isEnabled(), qPrintable(name));
        QCOMPARE(button(*w, QStringLiteral("Button7"))->text(), caption);
        QVERIFY(!calling->isVisibleTo(w.get()));
        QCOMPARE(this->lamp(*w), lamp);
        QVERIFY(control<QComboBox>(*w, QStringLiteral("ComboBox1"))->isEnabled());
        QVERIFY(control<QComboBox>(*w, QStringLiteral("ComboBox2"))->isEnabled());
        // Longer than two poll periods, so a timer still running after the close would show as a
        // request.
        QVERIFY(pty.read(1, 500ms).isEmpty());

        // Opening again starts from "no state reported" with nothing pending.
        button(*w, QStringLiteral("Button1"))->click();
        // Green even in the rows that ended red, so the state from before the close has been
        // forgotten.
        QCOMPARE(this->lamp(*w), QStringLiteral("green on"));
        QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
        // Must come after the first request has been read: directly after opening "Пуск" is
        // enabled, and it goes off with that first tick until a state is reported.
        QVERIFY(!button(*w, QStringLiteral("Button5"))->isEnabled());
        QVERIFY(m_dialogs.isEmpty());
    }

    void closingTheWindowClosesThePort()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 6), fakes::qframe("01L"));
        w->show();
        // Closing the window does not destroy it, since w still owns it; the controls can be read
        // afterwards.
        QVERIFY(w->close());
        QVERIFY(!w->connected());
        // The after-close handler ran while the controls existed.
        QCOMPARE(button(*w, QStringLiteral("Button1"))->text(), QStringLiteral("Включить"));
        QCOMPARE(lamp(*w), QStringLiteral("red off"));
        QVERIFY(pty.read(1, 500ms).isEmpty());
    }

    void lostLineClosesAndReportsOnce()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        const QString lost = QStringLiteral("Порт %1 потерян").arg(pty.slavePath());
        // Closing the master end is how the test makes the line disappear under an open port.
        pty.closeMaster();
        QTRY_VERIFY(!w->connected());
        // Two poll periods, enough for a tick that still ran to produce a second report.
        QTest::qWait(400); // no further reports from ticks or receive events
        QCOMPARE(texts(DialogRequest::ErrorReport).size(), 1);
        // The loss is in the log once, with the report that closed the port.
        QCOMPARE(control<LogPane>(*w, QStringLiteral("Memo1"))->lines().count(lost), 1);
        QCOMPARE(button(*w, QStringLiteral("Button1"))->text(), QStringLiteral("Включить"));
        QCOMPARE(lamp(*w), QStringLiteral("green off"));
    }

    // "Пуск" pressed while the reply to the request before it goes missing: S goes out as ever,
    // and the loss shows in the menu bar's corner and as an event, until the next command.
    void lostCommandShows()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QStringList events;
        // The sender is shared and lives on after the test. Passing the window as context ends the
        // connection when the window is destroyed, so later events do not reach the local list.
        QObject::connect(&BenchEvents::instance(), &BenchEvents::posted, w.get(),
                         [&events](const QString &line) { events << line; });
        QLabel *note = control<QLabel>(*w, QStringLiteral("CommandLost"));
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        QVERIFY(!note->isVisibleTo(w.get()));
        button(*w, QStringLiteral("Button5"))->click(); // that S gets no reply
        // Nothing was written in answer to the S, so the tick that follows sends S again and not
        // the V that was asked for.
        QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
        // The event names the dispenser by its plain number and the command by its request letter,
        // while the note in the menu bar uses two digits and the button's caption.
        QTRY_VERIFY2(events.contains(QStringLiteral("! command-lost 1 V")),
                     qPrintable(events.join(u'|')));
        QCOMPARE(events.filter(QStringLiteral("command-lost")).size(), 1);
        QVERIFY(note->isVisibleTo(w.get()));
        QCOMPARE(note->text(), QStringLiteral("Команда «Пуск» колонке 01 потеряна: нет ответа"));
        // The log has its blocks only.
        for (const QString &line : control<LogPane>(*w, QStringLiteral("Memo1"))->lines())
            QVERIFY2(!line.contains(QStringLiteral("Команда")), qPrintable(line));
        // Another command takes the note away at once, before anything is sent for it.
        button(*w, QStringLiteral("Button8"))->click();
        QVERIFY(!note->isVisibleTo(w.get()));
        QVERIFY(m_dialogs.isEmpty());
    }

    // The menu bar's mark counts the ticks since the last reply taken; the panel goes on showing
    // the last reported state meanwhile.
    void silenceMark_data()
    {
        QTest::addColumn<QByteArray>("answer"); // to each of three requests; empty: nothing
        QTest::addColumn<QString>("mark");
        QTest::newRow("silent peer") << QByteArray() << QStringLiteral("нет ответа: 3");
        // A status reply that is correct up to its last byte: for 30 31 53 31 31 the check byte
        // would be 52, and 00 is sent. Rejected replies are counted under a label of their own.
        QTest::newRow("spoiling peer, check byte")
            << fakes::qhex("02 30 31 53 31 31 00") << QStringLiteral("отвергнуто (КС): 3");
    }

    void silenceMark()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, mark);
        PtyPair pty;
        auto w = windowOn(pty);
        QLabel *shown = control<QLabel>(*w, QStringLiteral("LineSilence"));
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        QVERIFY(!shown->isVisibleTo(w.get()));
        // The S returned by openAndReport() is the first to go without a valid reply. Each pass
        // waits for the following S, so three passes leave three failed requests and a fourth
        // still open.
        for (int i = 0; i < 3; ++i) {
            if (!answer.isEmpty())
                pty.write(answer);
            QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
        }
        // The count is at 3 only until the next tick. The last read ended after 40 ms of silence,
        // which leaves most of the 200 ms period to see it.
        QTRY_COMPARE(shown->text(), mark);
        QVERIFY(shown->isVisibleTo(w.get()));
        QCOMPARE(lamp(*w), QStringLiteral("green on"));
        QVERIFY(button(*w, QStringLiteral("Button5"))->isEnabled()); // Idle, as last reported

        // A single valid reply clears the mark, and its text with it.
        pty.write(fakes::qframe("01S11"));
        QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
        QTRY_VERIFY(!shown->isVisibleTo(w.get()));
        QCOMPARE(shown->text(), QString());
        QVERIFY(m_dialogs.isEmpty());
    }

    // The statistics window's times in the system's notation (a comma here), no time where none
    // was measured.
    void statisticsWindowNumbers()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        // Seeing the third S means that the second has been given up. The counts are then one
        // reply, from openAndReport(), and at least one miss.
        QCOMPARE(nextRequest(pty), fakes::qframe("01S")); // the second S gets nothing
        QMenu *line = control<QMenuBar>(*w, QStringLiteral("MenuBar"))->actions().at(1)->menu();
        // The first entry of the line menu opens the statistics window.
        line->actions().first()->trigger();
        auto *table = w->findChild<QTableWidget *>(QStringLiteral("StatisticsTable"));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2); // S and the total
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("S"));
        // Columns are looked up by title, so their order in the table may change. A title that is
        // not found leaves the list of cells short, and the size check stops the test before a
        // missing cell is read.
        const QStringList header = {QStringLiteral("Ответов"), QStringLiteral("Без ответа"),
                                    QStringLiteral("Медиана, мс"),
                                    QStringLiteral("p99 / макс., мс")};
        QStringList cells;
        for (const QString &name : header) {
            for (int c = 0; c < table->columnCount(); ++c) {
                if (table->horizontalHeaderItem(c)->text() == name)
                    cells << table->item(0, c)->text();
            }
        }
        QCOMPARE(cells.size(), header.size());
        QCOMPARE(cells[0], QStringLiteral("1"));
        QVERIFY2(cells[1].toInt() >= 1, qPrintable(cells[1])); // one more if a tick came since
        // Digits, a comma and exactly two decimals; a point, or a cell without a time, does not
        // match.
        const QRegularExpression time(QStringLiteral("^\\d+,\\d\\d$"));
        QVERIFY2(time.match(cells[2]).hasMatch(), qPrintable(cells[2]));
        const QStringList tail = cells[3].split(QStringLiteral(" / "));
        QCOMPARE(tail.size(), 2);
        for (const QString &t : tail)
            QVERIFY2(time.match(t).hasMatch(), qPrintable(cells[3]));
    }

    void lineLostWhileTotalsBoxIsOpen()
    {
        PtyPair pty;
        auto w = windowOn(pty);
        QCOMPARE(openAndReport(*w, pty, 1), fakes::qframe("01S"));
        button(*w, QStringLiteral("Button8"))->click();
        pty.write(fakes::qframe("01S11"));
        QCOMPARE(nextRequest(pty), fakes::qframe("01C1"));

        bool closedWhileOpen = false;
        // Stands in for the event loop of an open message box: events are processed until the
        // window notices the loss, for three seconds at most. The outcome is kept in a flag and
        // checked outside, because a failed QVERIFY in here would leave just the callback and not
        // the test.
        m_onMessage = [&](const DialogRequest &) {
            pty.closeMaster();
            QElapsedTimer clock;
            clock.start();
            while (w->connected() && clock.elapsed() < 3000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            closedWhileOpen = !w->connected();
        };
        pty.write(fakes::qframe("01C1;123456789"));
        QTRY_COMPARE(texts(DialogRequest::Message).size(), 1);
        QVERIFY(closedWhileOpen);

        // The tick that showed the box ends after the port has closed: it must not start
        // polling a closed port again.
        QTest::qWait(500);
        // One report after more than two further poll periods: a timer started again on the closed
        // port would have added another.
        QCOMPARE(texts(DialogRequest::ErrorReport).size(), 1);
        QVERIFY(!w->connected());
    }

    // --- key filters -----------------------------------------------------------------------------

    void keyFilters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed"); // \x1b is Esc, \b backspace
        QTest::addColumn<QString>("expected");

        // The field's starting text, the keys typed one after another and the text expected at the
        // end; a field's other content is not involved.
        const auto row = [](const char *tag, const char *name, const char *start, const char *typed,
                            const char *expected) {
            QTest::newRow(tag) << QString::fromLatin1(name) << QString::fromUtf8(start)
                               << QString::fromLatin1(typed) << QString::fromUtf8(expected);
        };
        row("price: point becomes the separator", "Edit1", "", "1.5", "1,5");
        row("price: comma stays", "Edit1", "", "1,5", "1,5");
        // The first separator stays and later ones are dropped while their digits are kept:
        // 1.5.2,7 becomes 1,527.
        row("price: second separator dropped", "Edit1", "", "1.5.2,7", "1,527");
        row("price: separator already there", "Edit1", "2,50", ".", "2,50");
        row("price: letters and signs dropped", "Edit1", "", "a-1+b 2e", "12");
        // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
        // follows: unsplit, \x07 and the 5 would be read as one character. The Esc row below is
        // split for the same reason.
        row("price: control characters dropped", "Edit1", "",
            "\x01\x07"
            "5\r",
            "5");
        row("price: Esc empties", "Edit1", "2,50", "\x1b", "");
        row("price: Esc then typing", "Edit1", "2,50",
            "\x1b"
            "3.5",
            "3,5");
        row("price: backspace", "Edit1", "2,50", "\b\b", "2,");
        row("dose: point becomes the separator", "Edit2", "9", ".5", "9,5");
        row("dose: letters dropped", "Edit2", "9", "x0", "90");
        row("dose: Esc empties", "Edit2", "9", "\x1b", "");
        // The period has no decimals, so here a point is dropped and not turned into a comma: of
        // the five keys typed only the 1 is added to 300.
        row("period: digits only", "Edit3", "300", "1.,a-", "3001");
        row("period: backspace", "Edit3", "300", "\b", "30");
        row("period: Esc empties", "Edit3", "300", "\x1b", "");
        row("value: digits only", "Edit4", "", "12.5x", "125");
        row("value: Esc empties the value", "Edit4", "77", "\x1b", "");
    }

    void keyFilters()
    {
        QFETCH(QString, name);
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(QString, expected);

        TForm1 w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // What the four fields hold before typing, for the comparison at the end; the entry of the
        // field under test is skipped there.
        QHash<QString, QString> before;
        for (const char *other : {"Edit1", "Edit2", "Edit3", "Edit4"})
            before[QString::fromLatin1(other)] = field(w, QString::fromLatin1(other))->text();

        QLineEdit *edit = field(w, name);
        // setText() leaves the cursor at the end, so the typed keys are appended: "9" and ".5"
        // give 9,5.
        edit->setText(start);
        edit->setFocus();
        for (QChar c : typed) {
            // Esc and backspace go through keyClick() as the keys they are, since the filters and
            // the field act on them; the remaining control characters must arrive as text for the
            // filter to drop.
            if (c.unicode() < 32 && c != u'\x1b' && c != u'\b')
                // A control character typed as such (no Ctrl held), as a terminal or a remote
                // control could deliver it.
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            else
                QTest::keyClick(edit, c.toLatin1());
        }
        QCOMPARE(edit->text(), expected);

        // Each filter acts on the field it was typed in only.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (it.key() != name)
                QCOMPARE(field(w, it.key())->text(), it.value());
    }

    void pastedTextIsNotFiltered()
    {
        TForm1 w;
        QLineEdit *period = field(w, QStringLiteral("Edit3"));
        // With everything selected, insert() replaces the old 300 the way pasting over it would.
        period->selectAll();
        period->insert(QStringLiteral("1a."));
        // The filters act on keys and not on the field's content, so text that is no number can
        // still get in. That is why opening the port checks the period itself.
        QCOMPARE(period->text(), QStringLiteral("1a."));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestConsoleWindow)
#include "tst_consolewindow.moc"
