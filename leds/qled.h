#ifndef QLED_H
#define QLED_H

#include <QStringList>
#include <QWidget>

class QSvgRenderer;

// An indicator lamp drawn from one of the vector graphics of the qled bundle
// (four shapes x seven colours). It is lit or unlit; each state has its own
// colour. The graphic is stretched over the whole widget rectangle.
class QLed : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool value READ value WRITE setValue DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(ledColor onColor READ onColor WRITE setOnColor DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(ledColor offColor READ offColor WRITE setOffColor DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(ledShape shape READ shape WRITE setShape DESIGNABLE true SCRIPTABLE true STORED true)

public:
    // A fixed underlying type: any int handed in (through the property system too) is a
    // value of the type, which the setters then check, instead of undefined behaviour.
    enum ledColor : int {
        Red = 0,
        Green,
        Yellow,
        Grey,
        Orange,
        Purple,
        Blue
    };
    Q_ENUM(ledColor)
    enum ledShape : int {
        Circle = 0,
        Square,
        Triangle,
        Rounded
    };
    Q_ENUM(ledShape)

    explicit QLed(QWidget *parent = nullptr);
    virtual ~QLed();

    bool value() const { return m_value; }
    ledColor onColor() const { return m_onColor; }
    ledColor offColor() const { return m_offColor; }
    ledShape shape() const { return m_shape; }

public slots:
    // Each setter stores its argument and schedules a repaint, even when the
    // value is unchanged. A colour outside Red..Blue or a shape outside
    // Circle..Rounded (only reachable by casting an integer) is ignored: the
    // previous value stays.
    void setValue(bool value);
    void setOnColor(ledColor color);
    void setOffColor(ledColor color);
    void setShape(ledShape shape);
    void toggleValue();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_value;
    ledColor m_onColor;
    ledColor m_offColor;
    ledShape m_shape;
    QStringList shapes;
    QStringList colors;
    QSvgRenderer *renderer;
};

#endif // QLED_H
