#pragma once
// What the suites of the two windows with a forecourt share (offscreen, header only: each suite
// links its own window): the boxes answered and kept for the test to look at, controls found by
// their objectName, a control command run as the channel runs it, and the strip of dispensers
// beside the panel, which both windows place alike.

#include "control/scriptcommands.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace forecourtwindow {

// Answers every box while it lives, as an operator would: an error report with «Продолжить», a
// question with what the test sets, anything else with OK; each request is kept.
class AnsweredBoxes
{
public:
    AnsweredBoxes()
    {
        Dialogs::setHandler([this](const DialogRequest &request) -> std::optional<QString> {
            requests.append(request);
            switch (request.kind) {
            case DialogRequest::ErrorReport: return QStringLiteral("continue");
            case DialogRequest::Question: return questionAnswer;
            default: return QStringLiteral("ok");
            }
        });
    }
    ~AnsweredBoxes() { Dialogs::setHandler({}); }
    AnsweredBoxes(const AnsweredBoxes &) = delete;
    AnsweredBoxes &operator=(const AnsweredBoxes &) = delete;

    QList<DialogRequest> requests;
    QString questionAnswer;
};

template<typename T = QWidget>
T *find(QWidget &form, const QString &name)
{
    return form.findChild<T *>(name);
}

inline QPushButton *button(QWidget &form, const char *name)
{
    return find<QPushButton>(form, QString::fromLatin1(name));
}

// The answer lines of a control command, or "error: …" for a refusal.
inline QStringList run(ScriptCommands &form, const QString &verb, const QString &rest = {})
{
    try {
        const std::optional<QStringList> out = form.scriptCommand(verb, rest);
        return out ? *out : QStringList{QStringLiteral("<not a command>")};
    } catch (const std::exception &e) {
        return {QStringLiteral("error: ") + QString::fromUtf8(e.what())};
    }
}

// The strip named `stripName`, hidden with one dispenser, stands left of the panel with three
// (`addresses`, the first on show, none of them 1): the panel moves over by at least its width and
// keeps its own layout, the window its height, the menu bar spans the wider window, and there is a
// row per dispenser. `whileShown` looks further; then all but the second are removed, and the
// window is as it was with the second on show.
template<typename Form>
void stripBesideThePanel(Form &form, const QString &stripName, const std::vector<int> &addresses,
                         const std::function<void()> &whileShown = {})
{
    QCOMPARE(addresses.size(), std::size_t(3));
    const QSize single = form.size();
    const QRect button1 = button(form, "Button1")->geometry();
    QWidget *strip = find(form, stripName);
    QVERIFY(strip);
    QVERIFY(strip->isHidden());

    form.setAddresses(addresses);
    QVERIFY(!strip->isHidden());
    const int dx = form.width() - single.width();
    QVERIFY(dx >= strip->width());
    QCOMPARE(form.height(), single.height());
    QCOMPARE(button(form, "Button1")->geometry(), button1.translated(dx, 0));
    QVERIFY(strip->geometry().right() < button(form, "Button2")->geometry().left());
    QCOMPARE(find<QMenuBar>(form, QStringLiteral("MenuBar"))->width(), form.width());
    const auto row = [](int address) {
        return QStringLiteral("Dispenser%1").arg(address, 2, 10, QLatin1Char('0')).toLatin1();
    };
    for (int address : addresses)
        QVERIFY2(button(form, row(address).constData()), row(address).constData());
    QVERIFY(!button(form, "Dispenser01"));
    QVERIFY(button(form, row(addresses[0]).constData())->isChecked());
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComboBox1"))->currentText(),
             QString::number(addresses[0]));
    if (whileShown) {
        whileShown();
        if (QTest::currentTestFailed())
            return;
    }

    // Back to one: the window as it was.
    for (int address : {addresses[0], addresses[2]})
        QCOMPARE(run(form, QStringLiteral("remove"), QString::number(address)),
                 QStringList{QStringLiteral("ok")});
    QVERIFY(strip->isHidden());
    QCOMPARE(form.size(), single);
    QCOMPARE(button(form, "Button1")->geometry(), button1);
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComboBox1"))->currentText(),
             QString::number(addresses[1]));
}

} // namespace forecourtwindow
