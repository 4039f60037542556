/*
 * Checks the QLed widget by rendering it into an image and matching the pixels against every
 * bundled SVG graphic, so each case is judged by what actually gets painted. The helpers draw each
 * shape and colour resource at the widget's size, sum per-channel pixel differences, and return
 * the nearest graphic, but only when it is clearly nearer than the runner-up. The other tests
 * cover the resource bundle itself, the default property values, setting properties by enumeration
 * key name through the meta-object, rejection of out-of-range values, and repaints after each
 * setter, which a subclass counts by overriding paintEvent.
 */
#include <QtTest>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "qled.h"

namespace {

// Shape and colour names as they appear in the resource file names: 4 × 7 = 28 graphics.
const char *const kShapes[] = {"circle", "square", "triang", "round"};
const char *const kColors[] = {"red", "green", "yellow", "grey", "orange", "purple", "blue"};

// Premultiplied ARGB filled with transparent, so an unpainted pixel is zero in all four channels,
// both in the widget image and in the reference image.
QImage blank(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// What the widget paints, without any background.
QImage paintedBy(QLed &led)
{
    QImage image = blank(led.size());
    // The flags leave out DrawWindowBackground, so only what paintEvent draws lands on the
    // transparent image.
    led.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A bundle graphic drawn over a rectangle of the given size.
QImage drawn(const QString &path, const QSize &size)
{
    QImage image = blank(size);
    // render() fills the painter's whole device, so the graphic is stretched to size. For example,
    // a 100×50 round graphic fills a 60×60 widget image, just as the test row "stretched" expects.
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter);
    return image;
}

// Sums the absolute differences of red, green, blue and alpha over every pixel. At most 1020 per
// pixel, so 2,550,000 for a 50×50 image. Both images must have the same size and a 32-bit format,
// which blank() gives both.
qint64 distance(const QImage &a, const QImage &b)
{
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        // The cast holds because both images store one 32-bit QRgb per pixel.
        const QRgb *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            sum += qAbs(qRed(la[x]) - qRed(lb[x])) + qAbs(qGreen(la[x]) - qGreen(lb[x]))
                   + qAbs(qBlue(la[x]) - qBlue(lb[x])) + qAbs(qAlpha(la[x]) - qAlpha(lb[x]));
        }
    }
    return sum;
}

// The bundle graphic ("triang_orange.svg", ...) whose drawing is nearest to
// what the widget painted; fails when two graphics are equally near.
QString graphicPaintedBy(QLed &led)
{
    const QImage painted = paintedBy(led);
    QString best;
    // -1 marks a distance not yet seen; real distances are never negative.
    qint64 bestDistance = -1, secondDistance = -1;
    for (const char *shape : kShapes) {
        for (const char *color : kColors) {
            const QString name = QStringLiteral("%1_%2.svg").arg(shape, color);
            const qint64 d = distance(painted, drawn(":/resources/" + name, led.size()));
            // Keeps the two smallest distances: a new best moves the old best to second place.
            if (bestDistance < 0 || d < bestDistance) {
                secondDistance = bestDistance;
                bestDistance = d;
                best = name;
            } else if (secondDistance < 0 || d < secondDistance) {
                secondDistance = d;
            }
        }
    }
    // The best must be less than a quarter of the runner-up. With best 100, a second of 400 gives
    // "ambiguous" and 401 passes. Two equal distances, zero ones included, are always ambiguous.
    if (bestDistance * 4 >= secondDistance)
        return QStringLiteral("ambiguous");
    return best;
}

// Counts the paint events the widget receives, so settersScheduleRepaint can see each setter lead
// to a repaint.
class CountingLed : public QLed
{
public:
    // Reset by the test before each call.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        // The base paintEvent still runs, so the painting itself is unchanged.
        QLed::paintEvent(event);
    }
};

} // namespace

class TestQLed : public QObject
{
    Q_OBJECT

private slots:
    void bundleHoldsEveryGraphic();
    void defaults();
    void paintsTheSelectedGraphic_data();
    void paintsTheSelectedGraphic();
    void propertiesByName();
    void outOfRangeValuesAreIgnored();
    void settersScheduleRepaint();
};

// Every shape and colour combination must load as a valid SVG of the expected default size and be
// stored with zlib compression.
void TestQLed::bundleHoldsEveryGraphic()
{
    for (const char *shape : kShapes) {
        for (const char *color : kColors) {
            const QString path = QStringLiteral(":/resources/%1_%2.svg").arg(shape, color);
            QSvgRenderer renderer(path);
            QVERIFY2(renderer.isValid(), qPrintable(path));
            // The round graphics are 100×50; the other shapes are 50×50.
            const QSize expected = QString(shape) == "round" ? QSize(100, 50) : QSize(50, 50);
            QCOMPARE(renderer.defaultSize(), expected);
            // Stored zlib-compressed in the bundle.
            QCOMPARE(QResource(path).compressionAlgorithm(), QResource::ZlibCompression);
        }
    }
    // The bundle also holds a PNG image, which must load.
    QVERIFY(!QImage(":/resources/qled.png").isNull());
}

void TestQLed::defaults()
{
    QLed led;
    // These defaults explain the "fresh widget" rows: grey when off, red when on, circle.
    QCOMPARE(led.value(), false);
    QCOMPARE(led.onColor(), QLed::Red);
    QCOMPARE(led.offColor(), QLed::Grey);
    QCOMPARE(led.shape(), QLed::Circle);
}

void TestQLed::paintsTheSelectedGraphic_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("onColor");
    QTest::addColumn<int>("offColor");
    QTest::addColumn<bool>("value");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("graphic");

    // -1: leave the widget's default.
    QTest::newRow("fresh widget") << -1 << -1 << -1 << false << QSize(50, 50) << "circle_grey.svg";
    // Setting value to true switches the painted graphic to the on colour.
    QTest::newRow("fresh widget lit") << -1 << -1 << -1 << true << QSize(50, 50) << "circle_red.svg";
    // A 16×16 widget: the match must still hold after scaling the graphic down.
    QTest::newRow("main window size") << -1 << int(QLed::Green) << -1 << true << QSize(16, 16) << "circle_green.svg";
    // Only the off colour is set, and the widget is unlit, so the off colour is what shows.
    QTest::newRow("rounded blue off, stretched")
        << int(QLed::Rounded) << -1 << int(QLed::Blue) << false << QSize(60, 60) << "round_blue.svg";
    // While unlit, the on colour has no effect on the graphic.
    QTest::newRow("unlit ignores on colour")
        << int(QLed::Square) << int(QLed::Yellow) << int(QLed::Purple) << false << QSize(40, 40) << "square_purple.svg";
    // Lit, so the on colour wins over the off colour Blue.
    QTest::newRow("triangle orange lit") << int(QLed::Triangle) << int(QLed::Orange) << int(QLed::Blue) << true
                                         << QSize(50, 50) << "triang_orange.svg";
    QTest::newRow("last colour, last shape")
        << int(QLed::Rounded) << int(QLed::Blue) << -1 << true << QSize(100, 50) << "round_blue.svg";
    QTest::newRow("first colour, first shape")
        << int(QLed::Circle) << int(QLed::Yellow) << int(QLed::Red) << false << QSize(50, 50) << "circle_red.svg";
}

void TestQLed::paintsTheSelectedGraphic()
{
    QFETCH(int, shape);
    QFETCH(int, onColor);
    QFETCH(int, offColor);
    QFETCH(bool, value);
    QFETCH(QSize, size);
    QFETCH(QString, graphic);

    QLed led;
    led.resize(size);
    // The ints from the data table are cast to the enumerations; -1 skips the setter.
    if (shape >= 0)
        led.setShape(QLed::ledShape(shape));
    if (onColor >= 0)
        led.setOnColor(QLed::ledColor(onColor));
    if (offColor >= 0)
        led.setOffColor(QLed::ledColor(offColor));
    // Set last, after shape and colours.
    led.setValue(value);
    QCOMPARE(graphicPaintedBy(led), graphic);
}

void TestQLed::propertiesByName()
{
    QLed led;
    led.resize(50, 50);
    // Given as a QString, the key name is converted to the enumeration through the meta-object;
    // setProperty returns false if the conversion or the write fails.
    QVERIFY(led.setProperty("onColor", QStringLiteral("Green")));
    QVERIFY(led.setProperty("value", true));
    QCOMPARE(led.onColor(), QLed::Green);
    QCOMPARE(graphicPaintedBy(led), QStringLiteral("circle_green.svg"));

    QVERIFY(led.setProperty("shape", QStringLiteral("Square")));
    QVERIFY(led.setProperty("offColor", QStringLiteral("Blue")));
    QVERIFY(led.setProperty("value", false));
    // Reading back through property() returns the stored enumeration value.
    QCOMPARE(led.property("shape").value<QLed::ledShape>(), QLed::Square);
    QCOMPARE(led.property("offColor").value<QLed::ledColor>(), QLed::Blue);
    QCOMPARE(graphicPaintedBy(led), QStringLiteral("square_blue.svg"));

    // The enumerations are known to the meta-object by their key names.
    const QMetaObject &mo = QLed::staticMetaObject;
    // Looks the property up by name in the class's static meta-object, without an instance.
    const QMetaProperty on = mo.property(mo.indexOfProperty("onColor"));
    QVERIFY(on.isEnumType());
    // valueToKey turns the enumeration value back into its key name.
    QCOMPARE(QByteArray(on.enumerator().valueToKey(QLed::Purple)), QByteArray("Purple"));
    QCOMPARE(mo.property(mo.indexOfProperty("shape")).enumerator().keyToValue("Rounded"), int(QLed::Rounded));
}

void TestQLed::outOfRangeValuesAreIgnored()
{
    QLed led;
    led.resize(50, 50);
    led.setOnColor(QLed::Purple);
    led.setShape(QLed::Triangle);
    led.setValue(true);

    // Each of these must leave the earlier value in place.
    led.setOnColor(QLed::ledColor(7));
    led.setOffColor(QLed::ledColor(-1));
    led.setShape(QLed::ledShape(4));
    led.setShape(QLed::ledShape(-1));
    // Passed as a plain int, the value reaches the setter unconverted and must be ignored like the
    // direct calls.
    led.setProperty("onColor", 99); // the property system hands the int through

    QCOMPARE(led.onColor(), QLed::Purple);
    // The off colour was never set to a valid value, so it keeps its default.
    QCOMPARE(led.offColor(), QLed::Grey);
    QCOMPARE(led.shape(), QLed::Triangle);
    QCOMPARE(graphicPaintedBy(led), QStringLiteral("triang_purple.svg"));
    led.setValue(false);
    // Unlit, the kept triangle shows the default off colour.
    QCOMPARE(graphicPaintedBy(led), QStringLiteral("triang_grey.svg"));
}

void TestQLed::settersScheduleRepaint()
{
    // A real top-level window, so paint events are actually delivered.
    QWidget window;
    window.resize(100, 100);
    // Owned by window through setParent and deleted with it.
    auto *led = new CountingLed;
    led->setParent(&window);
    led->setGeometry(10, 10, 16, 16);
    window.show();
    // No paint happens before the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Waits for the first paint, so the counts below start from a settled widget.
    QTRY_VERIFY(led->paints > 0);

    // Each call asks for a repaint, also when the value does not change.
    const QList<std::function<void()>> calls = {
        [led] { led->setValue(false); },            // unchanged
        [led] { led->setOnColor(QLed::Red); },            // unchanged
        [led] { led->setOffColor(QLed::Blue); }, [led] { led->setShape(QLed::Circle); }, // unchanged
        [led] { led->toggleValue(); },           [led] { led->toggleValue(); },
    };
    // Each call must cause at least one paint of its own.
    for (int i = 0; i < calls.size(); ++i) {
        // Lets pending events, such as a repaint still due from the previous call, run before the
        // counter is reset, so they are not credited to this call.
        QCoreApplication::processEvents();
        led->paints = 0;
        calls.at(i)();
        // Polls while processing events, up to QTest's default timeout; the message names the
        // index of the call that failed.
        QTRY_VERIFY2(led->paints > 0, qPrintable(QStringLiteral("call %1").arg(i)));
    }
    // Toggling twice restores the state.
    QCOMPARE(led->value(), false);
}

QTEST_MAIN(TestQLed)
#include "tst_qled.moc"
