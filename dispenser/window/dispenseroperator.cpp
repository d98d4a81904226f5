// The window's side of the domain verbs: what each verb's effect is on the controls and the
// dispenser on show. Each does what the operator's control does, and nothing more.

#include "dispenser/window/dispenserwindow.h"

#include "link/numbertext.h"
#include "widgets/dialogs.h"
#include "widgets/segmentdisplay.h"

#include <QLineEdit>

namespace dispenser {

DispenserCore &TForm1::dispenserOnShow()
{
    return m_forecourtPanel->shown();
}

void TForm1::pressNozzleButton()
{
    // As the nozzle button's click handler.
    Dialogs::runHandler(this, [this] { m_forecourtPanel->shown().Button5Click(); });
    afterEvent();
}

QString TForm1::incrementText() const
{
    return Edit1->text();
}

void TForm1::setIncrementText(const QString &text)
{
    Edit1->setText(text);
}

QString TForm1::displayCaption(int display) const
{
    const SegmentDisplay *displays[] = {LEDNumber1, LEDNumber2, LEDNumber3};
    return displays[display]->caption();
}

void TForm1::setUnitPrice(std::int32_t hundredths)
{
    m_forecourtPanel->shown().Price = hundredths;
    LEDNumber3->setCaption(
        QString::fromStdString(wire::formatHundredths(hundredths, m_decimalSeparator)));
}

void TForm1::pressOpenButton()
{
    // As the open button's click handler: a failure goes to the general error report.
    Dialogs::runHandler(this, [this] { Button1Click(); });
}

} // namespace dispenser
