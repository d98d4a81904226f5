// The dispenser emulator's window: its start-up contents, the checks before the port opens, the
// open and closed states, a whole fuelling over a pseudo-terminal, saving the log, the digit
// filter, and the port failing to open or going away.

#include "dispenser/window/dispenserwindow.h"
#include "dispenser/window/faultwindow.h"
#include "dispenser/faultplan.h"

#include "widgets/advled.h"
#include "widgets/dialogs.h"
#include "tests/common/qtbytes.h"
#include "log/logpane.h"
#include "shell/portselector.h"
#include "tests/common/ptypair.h"
#include "tests/common/ser2net.h"
#include "widgets/raisedlabel.h"
#include "widgets/segmentdisplay.h"
#include "serial/protocoltimer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>

#include <QComboBox>
#include <QProcess>
#include <QMenuBar>
#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;
using dispenser::TForm1;

namespace {

const QString kNozzleUp = QString::fromUtf8(dispenser::kNozzleUpCaption);
const QString kNozzleDown = QString::fromUtf8(dispenser::kNozzleDownCaption);
const QString kMissing = QStringLiteral("Не заданы параметры колонки.");
const QString kSeparatorLine = QStringLiteral("---------------------------------");

QByteArray frame(const char *body)
{
    return fakes::qbytes(fakes::frame(body));
}

QString hexOf(const QByteArray &b)
{
    const fakes::Bytes v(b.begin(), b.end());
    return QString::fromStdString(fakes::toHex(v));
}

template<typename T>
T *find(QWidget &form, const QString &name)
{
    return form.findChild<T *>(name);
}

QPushButton *button(QWidget &form, int n)
{
    return find<QPushButton>(form, QStringLiteral("Button%1").arg(n));
}

QLineEdit *edit(QWidget &form, const QString &name)
{
    return find<QLineEdit>(form, name);
}

QString displayText(QWidget &form, int n)
{
    return find<SegmentDisplay>(form, QStringLiteral("LEDNumber%1").arg(n))->caption();
}

QString lamp(QWidget &form)
{
    return find<AdvLed>(form, QStringLiteral("AdvLed1"))->describe();
}

bool shown(QWidget &form, const char *name)
{
    return !find<QWidget>(form, QString::fromLatin1(name))->isHidden();
}

LogPane *memo(QWidget &form)
{
    return find<LogPane>(form, QStringLiteral("Memo1"));
}

// The text a user reads on a control, whatever its kind.
QString textOf(QWidget *w)
{
    if (auto *b = qobject_cast<QPushButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *d = qobject_cast<SegmentDisplay *>(w))
        return d->caption();
    if (auto *r = qobject_cast<RaisedLabel *>(w))
        return r->text();
    if (auto *p = qobject_cast<LogPane *>(w))
        return p->toPlainText();
    return QStringLiteral("<unknown kind>");
}

// The log block of one exchange, as the pane shows it.
QStringList block(const QByteArray &request, const QString &state, const QByteArray &reply)
{
    const QString sent =
        reply.isEmpty() ? QStringLiteral("Прд:") : QStringLiteral("Прд: ") + hexOf(reply);
    return {QStringLiteral("Прм: ") + hexOf(request), state, sent, kSeparatorLine};
}

} // namespace

class TestDispenserWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpContents_data();
    void startUpContents();
    void startUpWindow();
    void noPortChosenDoesNothing();
    void emptyFieldIsRefused_data();
    void emptyFieldIsRefused();
    void opensOverPseudoTerminal();
    void wholeFuelling();
    void closingWhileFuelling_data();
    void closingWhileFuelling();
    void savesLog();
    void failingSaveKeepsFile();
    void digitFilter_data();
    void digitFilter();
    void menuBarCornerIsInTheBar();
    void typedPortOpens();
    void hintedLastPortOpens();
    void typedNetworkPortOpens_data();
    void typedNetworkPortOpens();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void farEndGoesAway();
    void lostPortOpensAgainWhenItReturns();
    void exitClosesPortFirst();
    void faultWindowSpeaksRussian_data();
    void faultWindowSpeaksRussian();
    void faultWindowRefusesLetters_data();
    void faultWindowRefusesLetters();

private:
    // Opens the port with Button1 and checks that it did.
    bool open(TForm1 &form);
    // Sends a request from the console's end and returns what comes back.
    QByteArray exchange(PtyPair &pty, const QByteArray &request, int replyLength);
    int count(DialogRequest::Kind kind) const;
    // A display text written with a comma, in the system's decimal separator.
    QString local(const char *text) const { return QString::fromUtf8(text).replace(',', m_sep); }

    QList<DialogRequest> m_requests;
    QString m_saveAnswer;
    const QString m_sep = QLocale::system().decimalPoint();
};

void TestDispenserWindow::init()
{
    m_requests.clear();
    m_saveAnswer.clear();
    Dialogs::setHandler([this](const DialogRequest &request) -> std::optional<QString> {
        m_requests.append(request);
        switch (request.kind) {
        case DialogRequest::ErrorReport: return QStringLiteral("continue");
        case DialogRequest::SaveFile: return m_saveAnswer;
        default: return QStringLiteral("ok");
        }
    });
}

void TestDispenserWindow::cleanup()
{
    Dialogs::setHandler({});
}

bool TestDispenserWindow::open(TForm1 &form)
{
    button(form, 1)->click();
    return form.connected();
}

QByteArray TestDispenserWindow::exchange(PtyPair &pty, const QByteArray &request, int replyLength)
{
    pty.write(request);
    if (replyLength == 0)
        return pty.readUntilSilent(150ms, 1000ms);
    return pty.read(replyLength, 2000ms);
}

int TestDispenserWindow::count(DialogRequest::Kind kind) const
{
    return int(std::count_if(m_requests.begin(), m_requests.end(),
                             [kind](const DialogRequest &r) { return r.kind == kind; }));
}

void TestDispenserWindow::startUpContents_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");

    const auto row = [](const char *name, const QString &text, bool enabled = true,
                        bool visible = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << text << enabled << visible;
    };
    row("Label1", QStringLiteral("Отпущено (литров):"));
    row("Label2", QStringLiteral("К оплате (сум):"));
    row("Label3", QStringLiteral("Цена 1 литра (сум):"));
    row("Label4", QStringLiteral("С начала эксплуатации отпущено  1234567,89 литра"));
    row("Label5", QStringLiteral("Порт:"));
    row("Label6", QStringLiteral("Приращ. (sL):"));
    row("Label7", QStringLiteral("Колонка:"));
    row("Label8", QStringLiteral("Пост:"));
    row("Label9", QStringLiteral("Включить"), true, false);
    row("Label10", QStringLiteral("Отключить"), true, false);
    row("LabeledEdit1Label", QStringLiteral("Max_Fill_Time"));
    row("LabeledEdit2Label", QStringLiteral("Max_Auth_Timer"));
    row("LabeledEdit3Label", QStringLiteral("Line_Fault_Timeout"));
    row("LabeledEdit4Label", QStringLiteral("Min_Fueling_Vol"));
    row("LabeledEdit1", QStringLiteral("3000"));
    row("LabeledEdit2", QStringLiteral("9000"));
    row("LabeledEdit3", QStringLiteral("500"));
    row("LabeledEdit4", QStringLiteral("500"));
    row("Edit1", QStringLiteral("40"));
    row("Button1", QStringLiteral("Включить"));
    row("Button2", QStringLiteral("Созранить"));
    row("Button3", QStringLiteral("Очистить"));
    row("Button4", QStringLiteral("Выход"));
    row("Button5", kNozzleUp, false);
    row("GroupBox1", QStringLiteral("Параметры колонки"));
    row("ComboBox1", QStringLiteral("1"));
    row("ComboBox2", QStringLiteral("1"));
    row("ComComboBox1", QString());
    row("LEDNumber1", QStringLiteral("0000,00"));
    row("LEDNumber2", QStringLiteral("0000,00"));
    row("LEDNumber3", QStringLiteral("00,00"));
    row("JLabel1", QStringLiteral("Torvel"));
    row("Memo1", QString());
}

void TestDispenserWindow::startUpContents()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);

    TForm1 form;
    QWidget *control = find<QWidget>(form, name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(textOf(control), text);
    QCOMPARE(control->isEnabled(), enabled);
    QCOMPARE(!control->isHidden(), visible);
    QVERIFY(m_requests.isEmpty());
}

void TestDispenserWindow::startUpWindow()
{
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Эмулятор колонки Torvel"));
    QVERIFY(!form.windowIcon().isNull());
    // Fixed border: the client area cannot be resized.
    // The client area keeps its size below the menu bar, which carries the file, line and help
    // menus.
    const auto *bar = form.findChild<QMenuBar *>(QStringLiteral("MenuBar"));
    QVERIFY(bar);
    QCOMPARE(bar->geometry(), QRect(0, 0, 811, bar->height()));
    QCOMPARE(form.minimumSize(), QSize(811, 465 + bar->height()));
    QCOMPARE(form.maximumSize(), QSize(811, 465 + bar->height()));
    QStringList menus;
    for (const QAction *a : bar->actions())
        menus << a->text();
    QCOMPARE(menus, (QStringList{"&Файл", "&Линия", "&Справка"}));

    auto *address = find<QComboBox>(form, QStringLiteral("ComboBox1"));
    auto *nozzle = find<QComboBox>(form, QStringLiteral("ComboBox2"));
    QCOMPARE(address->count(), 13);
    QCOMPARE(address->itemText(12), QStringLiteral("13"));
    QCOMPARE(nozzle->count(), 7);
    QCOMPARE(nozzle->itemText(0), QStringLiteral("0"));
    QCOMPARE(form.address(), 1);
    QCOMPARE(form.nozzle(), 1);
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComComboBox1"))->currentIndex(), -1);

    QCOMPARE(lamp(form), QStringLiteral("green disabled"));
    QVERIFY(button(form, 5)->font().bold());
    QVERIFY(find<QLabel>(form, QStringLiteral("Label9"))->font().bold());
    QVERIFY(find<QLabel>(form, QStringLiteral("Label10"))->font().bold());
    QVERIFY(find<QLabel>(form, QStringLiteral("Label4"))->font().italic());
    QVERIFY(!form.connected());
    QCOMPARE(form.core().State, 0);
    QCOMPARE(form.decimalSeparator(), m_sep.toStdString());

    // Only these controls are reached with the tab key (in the window itself, not in the popups
    // of its lists).
    QStringList tabbed;
    for (QWidget *w : form.findChildren<QWidget *>()) {
        if (w->window() == &form && (w->focusPolicy() & Qt::TabFocus))
            tabbed << w->objectName();
    }
    tabbed.sort();
    QCOMPARE(tabbed,
             QStringList({"Button2", "Button5", "Edit1", "LabeledEdit1", "LabeledEdit2",
                          "LabeledEdit3", "LabeledEdit4"}));
    // ... in the panel's order: the nozzle button, the parameters, then the right half.
    const auto nextTabStop = [](QWidget *from) {
        QWidget *w = from->nextInFocusChain();
        while (w != from && !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        return w;
    };
    const QList<QWidget *> chain = {button(form, 5),
                                    edit(form, "LabeledEdit1"),
                                    edit(form, "LabeledEdit2"),
                                    edit(form, "LabeledEdit3"),
                                    edit(form, "LabeledEdit4"),
                                    edit(form, "Edit1"),
                                    button(form, 2)};
    for (int i = 0; i < chain.size(); ++i)
        QCOMPARE(nextTabStop(chain[i]), chain[(i + 1) % chain.size()]);
}

void TestDispenserWindow::noPortChosenDoesNothing()
{
    TForm1 form;
    button(form, 1)->click();
    QVERIFY(m_requests.isEmpty());
    QVERIFY(!form.connected());
    // Not even the state was touched: the click stopped before everything else.
    QCOMPARE(form.core().State, 0);
    QCOMPARE(form.core().Increment, 0);
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Включить"));
    QVERIFY(edit(form, "Edit1")->isEnabled());
}

void TestDispenserWindow::emptyFieldIsRefused_data()
{
    QTest::addColumn<QString>("field");
    for (const char *name :
         {"Edit1", "LabeledEdit1", "LabeledEdit2", "LabeledEdit3", "LabeledEdit4"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestDispenserWindow::emptyFieldIsRefused()
{
    QFETCH(QString, field);
    PtyPair pty;
    TForm1 form(pty.slavePath());
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComComboBox1"))->currentText(), pty.slavePath());
    edit(form, field)->clear();

    button(form, 1)->click();

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests[0].kind, DialogRequest::Warning);
    QCOMPARE(m_requests[0].text, kMissing);
    QCOMPARE(m_requests[0].caption, QStringLiteral("EmulTorvel"));
    QVERIFY(!form.connected());
    QCOMPARE(form.core().State, 0);
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Включить"));
    QCOMPARE(lamp(form), QStringLiteral("green disabled"));
    // The port really is closed: a request goes unanswered.
    QCOMPARE(exchange(pty, frame("01S"), 0), QByteArray());
}

void TestDispenserWindow::opensOverPseudoTerminal()
{
    PtyPair pty;
    TForm1 form(pty.slavePath());
    // Bytes waiting before the opening must not be taken for the start of a request.
    pty.write(frame("01S").left(3));
    QTest::qWait(50);

    QVERIFY(open(form));
    QVERIFY(m_requests.isEmpty());
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Отключить"));
    QVERIFY(button(form, 5)->isEnabled());
    QCOMPARE(button(form, 5)->text(), kNozzleUp);
    QVERIFY(!find<QComboBox>(form, QStringLiteral("ComboBox1"))->isEnabled());
    QVERIFY(!find<QComboBox>(form, QStringLiteral("ComboBox2"))->isEnabled());
    QVERIFY(find<QComboBox>(form, QStringLiteral("ComComboBox1"))->isEnabled());
    for (const char *name :
         {"Edit1", "LabeledEdit1", "LabeledEdit2", "LabeledEdit3", "LabeledEdit4"})
        QVERIFY2(!edit(form, QString::fromLatin1(name))->isEnabled(), name);
    QCOMPARE(displayText(form, 1), QStringLiteral("0000,00"));
    QCOMPARE(displayText(form, 2), QStringLiteral("0000,00"));
    QCOMPARE(displayText(form, 3), QStringLiteral("00,00"));
    QCOMPARE(lamp(form), QStringLiteral("green on"));
    QCOMPARE(form.core().State, 1);
    QCOMPARE(form.core().Increment, 40);

    // The reply comes only after 25 ms of silence on the line.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));
    QVERIFY(clock.elapsed() >= 25);
    QCOMPARE(memo(form)->lines(), block(frame("01S"), "Режим-1 \"Idle\"", frame("01S10")));

    // A frame for another address is not answered and not logged.
    QCOMPARE(exchange(pty, frame("02S"), 0), QByteArray());
    QCOMPARE(memo(form)->lineCount(), 4);

    // Clearing takes only the shown lines: the next block starts at the top.
    button(form, 3)->click();
    QCOMPARE(memo(form)->lineCount(), 0);
    QVERIFY(form.connected());
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));
    QCOMPARE(memo(form)->lines(), block(frame("01S"), "Режим-1 \"Idle\"", frame("01S10")));
    QVERIFY(m_requests.isEmpty());
}

void TestDispenserWindow::wholeFuelling()
{
    PtyPair pty;
    TForm1 form(pty.slavePath());
    edit(form, "LabeledEdit1")->setText(QStringLiteral("100")); // Max_Fill_Time, ms
    QVERIFY(open(form));

    QStringList expectedLog;
    const auto step = [&](const char *request, const QByteArray &reply, const QString &state) {
        const QByteArray answer = exchange(pty, frame(request), int(reply.size()));
        expectedLog += block(frame(request), state, reply);
        return answer;
    };
    const QString idle = "Режим-1 \"Idle\"";

    QCOMPARE(step("01S", frame("01S10"), idle), frame("01S10"));
    // In Idle the displays are not refreshed.
    QCOMPARE(displayText(form, 1), QStringLiteral("0000,00"));

    button(form, 5)->click(); // nozzle up
    QCOMPARE(button(form, 5)->text(), kNozzleDown);
    QCOMPARE(step("01S", frame("01S21"), "Режим-2 \"Calling\""), frame("01S21"));
    QCOMPARE(displayText(form, 1), local(",00"));
    QCOMPARE(lamp(form), QStringLiteral("green on"));

    // 1.00 litre at 2.50 per litre.
    QCOMPARE(step("01V1;000100;0250", frame("01S41"), "Режим-4 \"Started\""), frame("01S41"));
    QCOMPARE(displayText(form, 3), local("2,50"));
    QCOMPARE(lamp(form), QStringLiteral("red on"));
    // Fuelling begins after Max_Fill_Time.
    QTRY_COMPARE_WITH_TIMEOUT(form.core().State, 6, 3000);

    // Each request in Fuelling pours 40 cL after its reply; the step past the limit stops at
    // 100 and the Stop shows from the next reply on.
    struct Pour
    {
        const char *reply;
        const char *state;
        const char *volume; // the displays, with a comma for the decimal separator
        const char *amount;
    };
    const Pour pours[] = {
        {"01L1a6;000000", "Режим-6 \"Fuelling\"", ",00", ",00"},
        {"01L1a6;000040", "Режим-6 \"Fuelling\"", ",40", "1,00"},
        {"01L1a6;000080", "Режим-6 \"Fuelling\"", ",80", "2,00"},
        {"01L1a8;000100", "Режим-8 \"Stop\"", "1,00", "2,50"},
    };
    for (const Pour &p : pours) {
        const QString state = QString::fromUtf8(p.state);
        QCOMPARE(step("01L", frame(p.reply), state), frame(p.reply));
        // "Отключить" only once a reply has reported Stop.
        QCOMPARE(shown(form, "Label10"), state.contains(QStringLiteral("Stop")));
        QVERIFY(!shown(form, "Label9"));
        QCOMPARE(displayText(form, 1), local(p.volume));
        QCOMPARE(displayText(form, 2), local(p.amount));
        QCOMPARE(displayText(form, 3), local("2,50"));
        QCOMPARE(lamp(form), QStringLiteral("red on"));
    }
    QCOMPARE(step("01R", frame("01R1a8;000250"), "Режим-8 \"Stop\""), frame("01R1a8;000250"));

    button(form, 5)->click(); // nozzle hung: End
    QCOMPARE(button(form, 5)->text(), kNozzleUp);
    QCOMPARE(step("01S", frame("01S90"), "Режим-9 \"End\""), frame("01S90"));
    QVERIFY(!shown(form, "Label10"));
    QCOMPARE(step("01T", frame("01T1a9;000250;000100;0250"), "Режим-9 \"End\""),
             frame("01T1a9;000250;000100;0250"));
    QCOMPARE(step("01N", frame("01S10"), idle), frame("01S10"));

    QCOMPARE(form.core().State, 1);
    QCOMPARE(lamp(form), QStringLiteral("green on"));
    // Back in Idle the displays keep the last transaction.
    QCOMPARE(displayText(form, 1), local("1,00"));
    QCOMPARE(displayText(form, 2), local("2,50"));
    QCOMPARE(displayText(form, 3), local("2,50"));
    QCOMPARE(memo(form)->lines(), expectedLog);
    QVERIFY(m_requests.isEmpty());
}

void TestDispenserWindow::closingWhileFuelling_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("state");
    // Every request in Fuelling pours 40 of the 100 cL, the status request that follows too.
    QTest::newRow("fuelling") << 1 << 6;
    QTest::newRow("stop") << 3 << 8;
}

void TestDispenserWindow::closingWhileFuelling()
{
    QFETCH(int, requests);
    QFETCH(int, state);

    PtyPair pty;
    TForm1 form(pty.slavePath());
    edit(form, "LabeledEdit1")->setText(QStringLiteral("100"));
    QVERIFY(open(form));
    auto *timer2 = form.findChild<ProtocolTimer *>(QStringLiteral("Timer2"));
    QVERIFY(timer2);

    // An authorisation cancelled by B leaves Timer2 running through the whole fuelling.
    QCOMPARE(exchange(pty, frame("01V1;000100;0250"), 7), frame("01S30"));
    QVERIFY(shown(form, "Label9"));
    QCOMPARE(exchange(pty, frame("01B"), 7), frame("01S10"));
    button(form, 5)->click();
    QCOMPARE(exchange(pty, frame("01V1;000100;0250"), 7), frame("01S41"));
    QTRY_COMPARE_WITH_TIMEOUT(form.core().State, 6, 3000);
    for (int i = 0; i < requests; ++i)
        QCOMPARE(exchange(pty, frame("01L"), 15).size(), 15);
    QCOMPARE(exchange(pty, frame("01S"), 7).mid(4, 1), QByteArray::number(state));
    QCOMPARE(shown(form, "Label10"), state == 8);
    QVERIFY(timer2->enabled());
    const QString shownVolume = displayText(form, 1);
    const QString shownAmount = displayText(form, 2);

    button(form, 1)->click();

    QVERIFY(!form.connected());
    for (const char *name : {"Timer1", "Timer2", "Timer3"})
        QVERIFY2(!form.findChild<ProtocolTimer *>(QString::fromLatin1(name))->enabled(), name);
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Включить"));
    QCOMPARE(button(form, 5)->text(), kNozzleUp);
    QVERIFY(!button(form, 5)->isEnabled());
    QVERIFY(!shown(form, "Label9"));
    QVERIFY(!shown(form, "Label10"));
    QCOMPARE(lamp(form), QStringLiteral("red off"));
    QCOMPARE(displayText(form, 1), shownVolume);
    QCOMPARE(displayText(form, 2), shownAmount);
    QCOMPARE(displayText(form, 3), local("2,50"));
    for (const char *name : {"ComboBox1", "ComboBox2", "Edit1", "LabeledEdit1", "LabeledEdit2",
                             "LabeledEdit3", "LabeledEdit4"})
        QVERIFY2(find<QWidget>(form, QString::fromLatin1(name))->isEnabled(), name);
    // The dispenser's state stays as it was until the next opening.
    QCOMPARE(form.core().State, state);
    QVERIFY(form.core().NozzleUp);
    QCOMPARE(exchange(pty, frame("01S"), 0), QByteArray());

    // The next opening starts in Idle with the nozzle hung.
    QVERIFY(open(form));
    QCOMPARE(form.core().State, 1);
    QVERIFY(!form.core().NozzleUp);
    QCOMPARE(lamp(form), QStringLiteral("green on"));
    QCOMPARE(displayText(form, 1), QStringLiteral("0000,00"));
    QCOMPARE(displayText(form, 3), local("2,50"));
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));
    QVERIFY(m_requests.isEmpty());
}

void TestDispenserWindow::savesLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TForm1 form;
    memo(form)->appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"");

    // Cancelled: nothing is written and nothing is shown.
    button(form, 2)->click();
    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests[0].kind, DialogRequest::SaveFile);
    QCOMPARE(m_requests[0].text, QStringLiteral("Сохранить как..."));
    QCOMPARE(m_requests[0].caption, QStringLiteral("Текстовый файл (*.txt)"));
    QCOMPARE(m_requests[0].folder, QDir::homePath());
    QVERIFY(QDir(dir.path()).isEmpty());

    m_saveAnswer = dir.filePath(QStringLiteral("журнал.txt"));
    button(form, 2)->click();
    QCOMPARE(m_requests.size(), 2);
    QFile file(m_saveAnswer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // UTF-8 without a byte-order mark, every line ending with CR LF.
    QCOMPARE(file.readAll(),
             QStringLiteral("Прм: 02 30 31 53 52\r\nРежим-1 \"Idle\"\r\n").toUtf8());
    QCOMPARE(memo(form)->lineCount(), 2);
}

void TestDispenserWindow::failingSaveKeepsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QByteArray previous = "previous log\r\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }
    TForm1 form;
    memo(form)->appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53");
    m_saveAnswer = path;

    // A file-size limit makes every write beyond a few bytes fail, also for root.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = 8;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    button(form, 2)->click();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(count(DialogRequest::Message), 1);
    QCOMPARE(count(DialogRequest::ErrorReport), 0);
    QVERIFY(m_requests.last().text.contains(QStringLiteral("log.txt")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), previous);
    QCOMPARE(memo(form)->lineCount(), 3);
}

void TestDispenserWindow::digitFilter_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    const QString typed = QStringLiteral("1a2.3 -,+4");
    QTest::newRow("Edit1") << "Edit1" << typed << "1234";
    QTest::newRow("LabeledEdit1") << "LabeledEdit1" << typed << "1234";
    QTest::newRow("LabeledEdit2") << "LabeledEdit2" << typed << typed;
    QTest::newRow("LabeledEdit3") << "LabeledEdit3" << typed << typed;
    QTest::newRow("LabeledEdit4") << "LabeledEdit4" << typed << typed;
}

void TestDispenserWindow::digitFilter()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    TForm1 form;
    QLineEdit *e = edit(form, field);
    e->clear();
    QTest::keyClicks(e, typed);
    QCOMPARE(e->text(), expected);
    QTest::keyClick(e, Qt::Key_Backspace);
    QCOMPARE(e->text(), expected.chopped(1));
    // Pasted text is not filtered.
    e->insert(QStringLiteral("x"));
    QCOMPARE(e->text(), expected.chopped(1) + "x");
}

// The fault banner and the journal's mark sit in the bar right of its menus, not beyond its edge.
void TestDispenserWindow::menuBarCornerIsInTheBar()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto *bar = find<QMenuBar>(form, QStringLiteral("MenuBar"));
    const QWidget *corner = bar->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner && corner->isVisible());
    const int menusEnd = bar->actionGeometry(bar->actions().last()).right();
    QVERIFY2(corner->x() > menusEnd && corner->geometry().right() < bar->width(),
             qPrintable(QStringLiteral("corner %1..%2, menus to %3, bar %4")
                            .arg(corner->x())
                            .arg(corner->geometry().right())
                            .arg(menusEnd)
                            .arg(bar->width())));
}

// A path typed into the port selector, listed nowhere, opens like a listed port, and is the
// program's last port from then on.
void TestDispenserWindow::typedPortOpens()
{
    PtyPair pty;
    TForm1 form;
    auto *ports = find<QComboBox>(form, QStringLiteral("ComComboBox1"));
    QVERIFY(ports->currentText().isEmpty());
    QVERIFY(ports->findText(pty.slavePath()) < 0);
    ports->setEditText(pty.slavePath()); // as typed
    button(form, 1)->click();
    QVERIFY(form.connected());
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));
    QCOMPARE(lastOpenedPort(), pty.slavePath());
    QVERIFY(m_requests.isEmpty());
}

// The last port, named as a hint in the empty field once the list has it, is what "Включить"
// opens; it is then shown chosen.
void TestDispenserWindow::hintedLastPortOpens()
{
    PtyPair pty;
    QSettings settings;
    const QVariant kept = settings.value(QStringLiteral("port/last"));
    settings.setValue(QStringLiteral("port/last"), pty.slavePath());
    const auto restore = qScopeGuard([&] { settings.setValue(QStringLiteral("port/last"), kept); });
    TForm1 form;
    auto *ports = find<QComboBox>(form, QStringLiteral("ComComboBox1"));
    setPortList(ports, {{pty.slavePath(), {}, {}, {}, {}}}); // as when the adapter comes
    QVERIFY(ports->currentText().isEmpty());
    QVERIFY(ports->lineEdit()->placeholderText().endsWith(pty.slavePath()));
    button(form, 1)->click();
    QVERIFY(form.connected());
    QCOMPARE(ports->currentText(), pty.slavePath());
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));
    QVERIFY(m_requests.isEmpty());
}

// A line served over the network, typed into the selector, opens the same way, from the event
// loop: the dispenser answers through ser2net, and the name is the program's last port.
void TestDispenserWindow::typedNetworkPortOpens_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("rfc2217") << true;
    QTest::newRow("tcp") << false;
}

void TestDispenserWindow::typedNetworkPortOpens()
{
    QFETCH(bool, telnet);
    if (!Ser2net::installed())
        QSKIP("ser2net is not installed (scripts/deps.sh installs it)");
    PtyPair pty;
    Ser2net server(pty.slavePath());
    QVERIFY(server.start());
    const QString name = telnet ? server.telnetName() : server.rawName();
    TForm1 form;
    auto *ports = find<QComboBox>(form, QStringLiteral("ComComboBox1"));
    ports->setEditText(name); // as typed
    button(form, 1)->click();
    // The click returns at once: the button says the opening is under way until it is open.
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Подключение…"));
    QVERIFY(!form.connected());
    QTRY_VERIFY_WITH_TIMEOUT(form.connected(), 10000);
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));
    QCOMPARE(lastOpenedPort(), name);
    QVERIFY(m_requests.isEmpty());
    button(form, 1)->click();
    QVERIFY(!form.connected());
}

void TestDispenserWindow::portThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("port"); // in a fresh folder: a name there, or a fixed path
    QTest::addColumn<int>("code");

    QTest::newRow("missing") << "no-such-port" << ENOENT;
    QTest::newRow("a folder") << "." << EISDIR;
    QTest::newRow("a regular file") << "plain.txt" << ENOTTY;
    QTest::newRow("/dev/null") << "/dev/null" << ENOTTY;
}

// The report keeps the failure's first line and says which port failed and why.
void TestDispenserWindow::portThatCannotBeOpened()
{
    QFETCH(QString, port);
    QFETCH(int, code);
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = port.startsWith(u'/') ? port : dir.filePath(port);
    TForm1 form(path);
    edit(form, "Edit1")->setText(QStringLiteral("55"));

    button(form, 1)->click();

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests[0].kind, DialogRequest::ErrorReport);
    QCOMPARE(m_requests[0].text,
             QStringLiteral("Unable to open com port (error code: %1).\n%2: %3.")
                 .arg(code)
                 .arg(path, QString::fromLocal8Bit(std::strerror(code))));
    QVERIFY(!form.connected());
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Включить"));
    QVERIFY(!button(form, 5)->isEnabled());
    QVERIFY(edit(form, "Edit1")->isEnabled());
    QCOMPARE(lamp(form), QStringLiteral("green disabled"));
    // The way to the opening had already set these.
    QCOMPARE(form.core().State, 1);
    QCOMPARE(form.core().Increment, 55);

    // An increment that is no 32-bit number stops before the opening.
    edit(form, "Edit1")->setText(QStringLiteral("99999999999"));
    button(form, 1)->click();
    QCOMPARE(m_requests.size(), 2);
    QCOMPARE(m_requests[1].kind, DialogRequest::ErrorReport);
    QCOMPARE(m_requests[1].text,
             QStringLiteral("Приращ. (sL): '99999999999' is not a valid integer value."));
    QCOMPARE(form.core().Increment, 55);
    QVERIFY(!form.connected());
}

void TestDispenserWindow::farEndGoesAway()
{
    PtyPair pty;
    TForm1 form(pty.slavePath());
    QVERIFY(open(form));
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));

    pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!form.connected(), 5000);
    // Nothing more comes once the port is closed.
    QTest::qWait(300);

    QCOMPARE(count(DialogRequest::ErrorReport), 1);
    QCOMPARE(m_requests.size(), 1);
    QVERIFY(!m_requests[0].text.isEmpty());
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Включить"));
    QVERIFY(!button(form, 5)->isEnabled());
    QCOMPARE(lamp(form), QStringLiteral("green off"));
    QVERIFY(edit(form, "Edit1")->isEnabled());
}

// A virtual cable (socat, its end linked under a fixed name) stands for an adapter: unplugged
// (socat ends), the port closes with one report; another device appearing meanwhile is not
// opened; plugged in again (a new socat, the same name), the port opens again by itself, through
// the normal opening, and answers.
void TestDispenserWindow::lostPortOpensAgainWhenItReturns()
{
    QTemporaryDir dir;
    const QString port = dir.filePath(QStringLiteral("adapter"));
    const QString far = dir.filePath(QStringLiteral("far"));
    const auto plugIn = [&](QProcess &socat, const QString &name, const QString &farName) {
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("pty,raw,echo=0,link=") + name,
                     QStringLiteral("pty,raw,echo=0,link=") + farName});
        return QTest::qWaitFor(
            [&] { return QFileInfo::exists(name) && QFileInfo::exists(farName); }, 5000);
    };
    QProcess first;
    QVERIFY(plugIn(first, port, far));
    TForm1 form(port);
    QVERIFY(open(form));
    QTest::qWait(50);

    first.terminate(); // unplugged
    QVERIFY(first.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!form.connected(), 5000);
    QCOMPARE(count(DialogRequest::ErrorReport), 1);

    QProcess other; // a different adapter appears: not opened
    QVERIFY(
        plugIn(other, dir.filePath(QStringLiteral("other")), dir.filePath(QStringLiteral("o2"))));
    QTest::qWait(800);
    QVERIFY(!form.connected());

    QProcess second; // the same one is back
    QVERIFY(plugIn(second, port, far));
    QTRY_VERIFY_WITH_TIMEOUT(form.connected(), 5000);
    QCOMPARE(count(DialogRequest::ErrorReport), 1);
    QVERIFY(find<LogPane>(form, QStringLiteral("Memo1"))
                ->lines()
                .contains(QStringLiteral("Порт %1 открыт снова").arg(port)));
    QCOMPARE(form.core().State, 1); // what opening resets, reset

    // It answers on the new cable.
    const int farEnd = ::open(QFile::encodeName(far).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(farEnd >= 0);
    const QByteArray s = frame("01S");
    QCOMPARE(::write(farEnd, s.constData(), size_t(s.size())), ssize_t(s.size()));
    QByteArray reply;
    const bool answered = QTest::qWaitFor(
        [&] {
            char buffer[64];
            const ssize_t n = ::read(farEnd, buffer, sizeof buffer);
            if (n > 0)
                reply.append(buffer, n);
            return reply.size() >= 7;
        },
        3000);
    ::close(farEnd);
    QVERIFY(answered);
    QCOMPARE(reply, frame("01S10"));
    other.terminate();
    second.terminate();
    other.waitForFinished(3000);
    second.waitForFinished(3000);
}

void TestDispenserWindow::exitClosesPortFirst()
{
    PtyPair pty;
    TForm1 form(pty.slavePath());
    form.show();
    QVERIFY(open(form));
    QCOMPARE(exchange(pty, frame("01S"), 7), frame("01S10"));

    button(form, 4)->click();

    QVERIFY(!form.isVisible());
    QVERIFY(!form.connected());
    // The after-close handler ran while the controls still existed.
    QCOMPARE(lamp(form), QStringLiteral("green off"));
    QCOMPARE(button(form, 1)->text(), QStringLiteral("Включить"));
    QCOMPARE(exchange(pty, frame("01S"), 0), QByteArray());
    QVERIFY(m_requests.isEmpty());
}

void TestDispenserWindow::faultWindowSpeaksRussian_data()
{
    QTest::addColumn<QString>("command"); // the control channel's words, which stay as they are
    QTest::addColumn<int>("replies"); // S replies spoilt before the list is read
    QTest::addColumn<QString>("shown"); // the fault window's line

    QTest::newRow("no reply, every S") << "noreply every only S" << 9
                                       << "нет ответа, каждый ответ, только ответы на S "
                                          "(сработал: 9)";
    QTest::newRow("delay, next 3")
        << "delay 40 next 3" << 1 << "задержка 40 мс, ещё ответов: 2 (сработал: 1)";
    QTest::newRow("jitter by chance")
        << "jitter 15 chance 100" << 2
        << "случайная задержка до 15 мс, с вероятностью 100 % (сработал: 2)";
    QTest::newRow("check byte") << "badcheck every" << 0
                                << "неверная контрольная сумма, каждый ответ (сработал: 0)";
    QTest::newRow("address") << "address every only TS" << 1
                             << "чужой адрес, каждый ответ, только ответы на TS (сработал: 1)";
    QTest::newRow("cut") << "cut 4 every" << 1
                         << "ответ обрезан до 4 байт, каждый ответ (сработал: 1)";
    QTest::newRow("split") << "split 300 every" << 1
                           << "ответ в двух частях, пауза 300 мс, каждый ответ (сработал: 1)";
    QTest::newRow("garbage") << "garbage 5 every" << 1
                             << "мусор перед ответом, 5 байт, каждый ответ (сработал: 1)";
}

// The fault window's list and the menu bar's banner are in the window's language; the control
// channel's "fault list" keeps the command's words.
void TestDispenserWindow::faultWindowSpeaksRussian()
{
    QFETCH(QString, command);
    QFETCH(int, replies);
    QFETCH(QString, shown);
    dispenser::FaultPlan plan;
    std::vector<std::string> words;
    for (const QString &w : command.split(u' '))
        words.push_back(w.toStdString());
    dispenser::runFaultCommand(plan, words);
    const std::uint8_t reply[] = {0x02, '0', '1', 'S', '1', '0', 0x00};
    for (int i = 0; i < replies; ++i)
        plan.apply('S', reply, int(sizeof reply));
    dispenser::FaultWindow window(plan, {}, nullptr);
    window.refresh();
    auto *list = window.findChild<QListWidget *>(QStringLiteral("FaultList"));
    QVERIFY(list);
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), shown);
    QCOMPARE(dispenser::faultShownText(plan.active().front()), shown);
    QVERIFY(QString::fromStdString(plan.active().front().describe())
                .startsWith(command.section(u' ', 0, 1)));
}

void TestDispenserWindow::faultWindowRefusesLetters_data()
{
    QTest::addColumn<QString>("letters"); // typed into "Только ответы на:"
    QTest::addColumn<QString>("refusal"); // "" when the fault is added
    QTest::addColumn<QString>("planned"); // the fault in the command's words, "" for none

    const QString known = QStringLiteral(". Буквы запросов: S, V, M, G, L, R, T, C, N, B, W, Z.");
    QTest::newRow("request letters") << "st"
                                     << ""
                                     << "noreply next 1 only ST (fired 0)";
    QTest::newRow("one that is none") << "SQ"
                                      << "Нет запросов с буквами Q" + known << "";
    QTest::newRow("several, once each") << "aSea"
                                        << "Нет запросов с буквами AE" + known << "";
}

// Letters of no request are refused in the window's words, and nothing is planned.
void TestDispenserWindow::faultWindowRefusesLetters()
{
    QFETCH(QString, letters);
    QFETCH(QString, refusal);
    QFETCH(QString, planned);
    dispenser::FaultPlan plan;
    dispenser::FaultWindow window(plan, {}, nullptr);
    window.findChild<QLineEdit *>(QStringLiteral("FaultLetters"))->setText(letters);
    window.findChild<QPushButton *>(QStringLiteral("AddFault"))->click();
    QCOMPARE(m_requests.size(), refusal.isEmpty() ? 0 : 1);
    if (!refusal.isEmpty())
        QCOMPARE(m_requests.front().text, refusal);
    QStringList faults;
    for (const dispenser::Fault &f : plan.active())
        faults << QString::fromStdString(f.describe());
    QCOMPARE(faults.join(u'|'), planned);
}

QTEST_MAIN(TestDispenserWindow)
#include "tst_dispenserwindow.moc"
