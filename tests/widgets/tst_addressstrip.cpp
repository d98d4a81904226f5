// The forecourt's strip both windows show beside their panels: its rows with and without the
// figures and the silent state, the pressed row, a click, and its placement at the left of a
// window that grows toward its own edge of the screen.

#include "widgets/addressstrip.h"
#include "widgets/advled.h"
#include "shell/stripplacement.h"

#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(ScreenSide)

namespace {

// The texts of a row's labels, left to right, and its lamp's state as a digit at the end.
QStringList rowOf(QWidget &strip, const QString &name)
{
    auto *button = strip.findChild<QPushButton *>(name);
    if (!button)
        return {QStringLiteral("<no row>")};
    // The row's layout holds its parts left to right.
    QStringList out;
    QLayout *parts = button->layout();
    for (int i = 0; i < parts->count(); ++i) {
        if (auto *l = qobject_cast<QLabel *>(parts->itemAt(i)->widget()))
            out << l->text();
    }
    out << QString::number(button->findChild<AdvLed *>()->state());
    if (button->property("silent").toBool())
        out << QStringLiteral("grey");
    if (button->isChecked())
        out << QStringLiteral("pressed");
    return out;
}

AddressStrip::Row row(int address, const char *state, bool silent = false)
{
    AddressStrip::Row r;
    r.address = address;
    r.state = QString::fromUtf8(state);
    r.lampKind = wire::lkGreenLight;
    r.lampState = wire::lsOn;
    r.volume = QStringLiteral("%1,00").arg(address);
    r.amount = QStringLiteral("%1,50").arg(address);
    r.silent = silent;
    return r;
}

} // namespace

class TestAddressStrip : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void clickAsksForTheRow();
    void placement_data();
    void placement();
};

void TestAddressStrip::rows_data()
{
    QTest::addColumn<bool>("figures");
    QTest::addColumn<bool>("silence");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second"); // the silent one
    QTest::addColumn<QStringList>("again"); // the same answering again, pressed
    // lsOn is 2, lsOff 1.
    QTest::newRow("plain") << false << false << QStringList{"01", "IDLE", "2", "pressed"}
                           << QStringList{"07", "CALL", "2"}
                           << QStringList{"07", "CALL", "2", "pressed"};
    QTest::newRow("figures") << true << false
                             << QStringList{"01", "IDLE", "1,00", "1,50", "2", "pressed"}
                             << QStringList{"07", "CALL", "7,00", "7,50", "2"}
                             << QStringList{"07", "CALL", "7,00", "7,50", "2", "pressed"};
    QTest::newRow("figures, silence")
        << true << true << QStringList{"01", "IDLE", "1,00", "1,50", "2", "pressed"}
        << QStringList{"07", "нет ответа", "7,00", "7,50", "1", "grey"}
        << QStringList{"07", "CALL", "7,00", "7,50", "2", "pressed"};
}

// Rows are made, reused and dropped as the list changes; the options decide the columns and
// whether a silent dispenser shows as one.
void TestAddressStrip::rows()
{
    QFETCH(bool, figures);
    QFETCH(bool, silence);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, again);
    QWidget window;
    AddressStrip::Options options{QStringLiteral("Strip"), QStringLiteral("Title"), 250};
    options.figures = figures;
    options.silence = silence;
    AddressStrip strip(&window, options);
    QCOMPARE(strip.objectName(), QStringLiteral("Strip"));

    strip.setRows({row(1, "IDLE"), row(7, "CALL", true), row(9, "IDLE")}, 0);
    QCOMPARE(rowOf(strip, "Dispenser01"), first);
    QCOMPARE(rowOf(strip, "Dispenser07"), second);

    // The same rows again: a silent row that answers again is itself, and the pressed row moves.
    strip.setRows({row(1, "IDLE"), row(7, "CALL"), row(9, "IDLE")}, 1);
    QCOMPARE(rowOf(strip, "Dispenser07"), again);
    QVERIFY(!rowOf(strip, "Dispenser01").contains(QStringLiteral("pressed")));

    // Fewer rows, another address in a kept one.
    strip.setRows({row(3, "IDLE")}, 0);
    QCOMPARE(strip.findChildren<QPushButton *>().size(), 1);
    QCOMPARE(rowOf(strip, "Dispenser03").first(), QStringLiteral("03"));
    QCOMPARE(rowOf(strip, "Dispenser07"), QStringList{"<no row>"});
}

// A click asks for the row's dispenser; the pressed row stays as the window last said.
void TestAddressStrip::clickAsksForTheRow()
{
    QWidget window;
    AddressStrip strip(&window, {QStringLiteral("Strip"), QStringLiteral("Title"), 156});
    strip.setRows({row(2, "IDLE"), row(5, "IDLE")}, 0);
    QList<int> asked;
    strip.onSelect = [&asked](int address) { asked << address; };
    auto *second = strip.findChild<QPushButton *>(QStringLiteral("Dispenser05"));
    QVERIFY(second);
    second->click();
    QCOMPARE(asked, QList<int>{5});
    QVERIFY(!second->isChecked());
    QVERIFY(strip.findChild<QPushButton *>(QStringLiteral("Dispenser02"))->isChecked());
}

void TestAddressStrip::placement_data()
{
    QTest::addColumn<ScreenSide>("side");
    QTest::addColumn<int>("shownX"); // the window's x with the strip, from 300 without it
    QTest::newRow("left") << ScreenSide::Left << 200;
    QTest::newRow("right") << ScreenSide::Right << 300;
}

// The strip comes in at the left: the panel's controls move right by its width, the window grows
// by as much toward its edge of the screen, and all goes back when the strip goes.
void TestAddressStrip::placement()
{
    QFETCH(ScreenSide, side);
    QFETCH(int, shownX);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(room.width() >= 600);
    const QSize client(250, 200);
    QWidget window;
    auto *bar = new QMenuBar(&window);
    bar->setFixedHeight(20);
    auto *control = new QPushButton(&window);
    control->move(10, 40);
    auto *strip = new AddressStrip(&window, {QStringLiteral("Strip"), QStringLiteral("T"), 100});
    strip->hide();
    window.move(room.left() + 300, room.top() + 50);

    placeStrip(*strip, *bar, client, true, side);
    QVERIFY(strip->isVisibleTo(&window));
    QCOMPARE(strip->geometry(), QRect(4, 28, 94, 186));
    QCOMPARE(control->pos(), QPoint(110, 40));
    QCOMPARE(bar->geometry(), QRect(0, 0, 350, 20));
    QCOMPARE(window.size(), QSize(350, 220));
    QCOMPARE(window.x(), room.left() + shownX);

    // Asked again, nothing moves.
    placeStrip(*strip, *bar, client, true, side);
    QCOMPARE(control->pos(), QPoint(110, 40));

    placeStrip(*strip, *bar, client, false, side);
    QVERIFY(!strip->isVisibleTo(&window));
    QCOMPARE(control->pos(), QPoint(10, 40));
    QCOMPARE(window.size(), QSize(250, 220));
    QCOMPARE(bar->width(), 250);
    QCOMPARE(window.x(), room.left() + 300);
}

QTEST_MAIN(TestAddressStrip)
#include "tst_addressstrip.moc"
