#pragma once
// A label whose text is drawn raised: a highlight above-left, a shadow below-right, the text in
// its own colour on top. Used for the logos.

#include <QColor>
#include <QWidget>

class RaisedLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit RaisedLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setColors(const QColor &text, const QColor &highlight, const QColor &shadow);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_textColor{0, 0, 200};
    QColor m_highlight{Qt::white};
    QColor m_shadow{Qt::darkGray};
};
