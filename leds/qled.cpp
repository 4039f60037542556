#include "qled.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {
bool isColor(int c)
{
    return c >= QLed::Red && c <= QLed::Blue;
}
bool isShape(int s)
{
    return s >= QLed::Circle && s <= QLed::Rounded;
}
}

QLed::QLed(QWidget *parent)
    : QWidget(parent)
    , m_value(false)
    , m_onColor(Red)
    , m_offColor(Grey)
    , m_shape(Circle)
    , renderer(new QSvgRenderer())
{
    // Same order as ledShape and ledColor: entry n belongs to enumerator n.
    shapes << QStringLiteral(":/resources/circle_") << QStringLiteral(":/resources/square_")
           << QStringLiteral(":/resources/triang_") << QStringLiteral(":/resources/round_");
    colors << QStringLiteral("red.svg") << QStringLiteral("green.svg") << QStringLiteral("yellow.svg")
           << QStringLiteral("grey.svg") << QStringLiteral("orange.svg") << QStringLiteral("purple.svg")
           << QStringLiteral("blue.svg");
}

QLed::~QLed()
{
    delete renderer;
}

void QLed::setValue(bool value)
{
    m_value = value;
    update();
}

void QLed::setOnColor(ledColor color)
{
    if (isColor(color))
        m_onColor = color;
    update();
}

void QLed::setOffColor(ledColor color)
{
    if (isColor(color))
        m_offColor = color;
    update();
}

void QLed::setShape(ledShape shape)
{
    if (isShape(shape))
        m_shape = shape;
    update();
}

void QLed::toggleValue()
{
    m_value = !m_value;
    update();
}

void QLed::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The setters keep the members in range; value() is a second guard so a
    // bad index can never reach outside the lists.
    QString path = shapes.value(m_shape);
    path += colors.value(m_value ? m_onColor : m_offColor);
    renderer->load(path);
    renderer->render(&painter);
}
