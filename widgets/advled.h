#pragma once
// A round lamp: its kind selects the colour, its state the look (disabled: grey; off: dark
// colour; on: bright colour with a highlight). It does not blink.

#include "link/lamp.h"

#include <QWidget>

class AdvLed : public QWidget
{
    Q_OBJECT
public:
    explicit AdvLed(QWidget *parent = nullptr);

    wire::TLedKind kind() const { return m_kind; }
    void setKind(wire::TLedKind kind);
    wire::TLedState state() const { return m_state; }
    void setState(wire::TLedState state);

    // "green on", "red off", "green disabled", ...
    QString describe() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    wire::TLedKind m_kind = wire::lkGreenLight;
    wire::TLedState m_state = wire::lsDisabled;
};
