// The window's side of the domain verbs: what each verb's effect is on the controls and the poll
// cycle. Each does what the operator's button or field does, and nothing more.

#include "console/window/consolewindow.h"

#include "widgets/dialogs.h"
#include "widgets/radiogroup.h"
#include "widgets/segmentdisplay.h"

#include <QLineEdit>
#include <QPushButton>

namespace console {

CommandButtons TForm1::commandButtons() const
{
    return {.start = Button5->isEnabled(),
            .stop = Button6->isEnabled(),
            .pauseResume = Button7->isEnabled(),
            .totals = Button8->isEnabled(),
            .readParameter = Button9->isEnabled(),
            .writeParameter = Button10->isEnabled(),
            .pauseCaption = Button7->text().toStdString()};
}

std::int32_t TForm1::reportedState() const
{
    return m_core->PumpState;
}

std::string TForm1::pressStart()
{
    return m_core->Button5Click(RadioGroup1->itemIndex() == 0);
}

void TForm1::pressStop()
{
    m_core->Button6Click();
}

void TForm1::pressPauseResume()
{
    m_core->Button7Click(Button7->text().toStdString());
}

void TForm1::pressTotals()
{
    m_core->Button8Click();
}

void TForm1::pressRead()
{
    m_core->Button9Click();
}

std::string TForm1::pressWrite()
{
    return m_core->Button10Click();
}

void TForm1::setDoseText(const std::string &text)
{
    Edit2->setText(QString::fromStdString(text));
}

bool TForm1::presetByVolume() const
{
    return RadioGroup1->itemIndex() == 0;
}

void TForm1::setPresetByVolume(bool byVolume)
{
    RadioGroup1->setItemIndex(byVolume ? 0 : 1);
}

QString TForm1::displayCaption(int display) const
{
    return (display == 0 ? LEDNumber1 : LEDNumber2)->caption();
}

int TForm1::pollPeriodMs() const
{
    return m_core->PollPeriod;
}

void TForm1::pressOpenButton()
{
    // As the open button's click handler: a failure goes to the general error report.
    Dialogs::runHandler(this, [this] { Button1Click(); });
}

} // namespace console
