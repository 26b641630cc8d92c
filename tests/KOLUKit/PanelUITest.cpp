/*
 * Checks the state object behind the panel: a write that changes a value notifies once, a write
 * that repeats it notifies nobody, and control frames are kept by id. The first two tests run one
 * table of properties through Qt's property system by name; the later ones call the setters
 * directly. Each Counter is attached after the setup writes, so its count covers just the steps
 * under test.
 */
#include "KOLUKit/PanelUI.h"

#include <QRectF>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Counts the emissions of one signal of a PanelUI.
class Counter {
public:
    // The lambda holds this counter's address, so a Counter must stay where it was built. That is
    // why a vector of them stores unique_ptr: the counters stay put while the vector grows.
    Counter(PanelUI &ui, void (PanelUI::*signal)())
        : m_connection(QObject::connect(&ui, signal, [this] { ++m_count; }))
    {
    }
    // The connection has no receiver object to end it, and the PanelUI outlives its counters in
    // these tests, so a later signal would otherwise write to a dead counter.
    ~Counter() { QObject::disconnect(m_connection); }
    [[nodiscard]] int count() const { return m_count; }

private:
    int m_count = 0;
    QMetaObject::Connection m_connection;
};

// The signal in changed must belong to the property called name, and other must differ from
// initial, or the expected single notification cannot happen.
struct PropertyCase {
    const char *name;
    QVariant initial;
    QVariant other;
    void (PanelUI::*changed)();
};

std::vector<PropertyCase> propertyCases()
{
    return {
        {"hovering", false, true, &PanelUI::hoveringChanged},
        {"fieldFocused", false, true, &PanelUI::fieldFocusedChanged},
        {"draft", QString(), u"what is a comet"_s, &PanelUI::draftChanged},
        {"focusRequest", 0, 1, &PanelUI::focusRequestChanged},
        {"typeMode", false, true, &PanelUI::typeModeChanged},
        {"staged", false, true, &PanelUI::stagedChanged},
        {"visible", false, true, &PanelUI::visibleChanged},
        {"orbFrame", QRectF(), QRectF(146, 20, 148, 148), &PanelUI::orbFrameChanged},
        {"controlFrames", QVariantMap(), QVariantMap{{u"field"_s, QRectF(20, 180, 400, 40)}},
         &PanelUI::controlFramesChanged},
    };
}

} // namespace

// Through the property system, as the panel's QML content reads and writes it.
TEST(PanelUI, EachPropertyStartsAtItsInitialValueAndNotifiesOnlyOnRealChange)
{
    for (const PropertyCase &c : propertyCases()) {
        SCOPED_TRACE(c.name);
        PanelUI ui;
        const Counter counter(ui, c.changed);

        EXPECT_EQ(ui.property(c.name), c.initial);
        // For a name the class does not declare, setProperty() adds a dynamic property and returns
        // false. The value would then still read back correctly, so only the return value reveals
        // a misspelt name.
        ASSERT_TRUE(ui.setProperty(c.name, c.initial));
        EXPECT_EQ(counter.count(), 0) << "writing the present value notified";

        ASSERT_TRUE(ui.setProperty(c.name, c.other));
        EXPECT_EQ(ui.property(c.name), c.other);
        EXPECT_EQ(counter.count(), 1);

        ASSERT_TRUE(ui.setProperty(c.name, c.other));
        EXPECT_EQ(counter.count(), 1) << "writing the same value again notified";

        // Going back to the initial value is a change like any other: over the four writes the
        // count goes 0, 1, 1, 2.
        ASSERT_TRUE(ui.setProperty(c.name, c.initial));
        EXPECT_EQ(ui.property(c.name), c.initial);
        EXPECT_EQ(counter.count(), 2);
    }
}

// A change of one property must not wake the readers of another.
TEST(PanelUI, AChangeNotifiesOnlyItsOwnProperty)
{
    for (const PropertyCase &written : propertyCases()) {
        SCOPED_TRACE(written.name);
        PanelUI ui;
        std::vector<std::unique_ptr<Counter>> counters;
        for (const PropertyCase &c : propertyCases())
            counters.push_back(std::make_unique<Counter>(ui, c.changed));

        ui.setProperty(written.name, written.other);

        // A sum of 1 over the nine signals means that a single one fired, once. That it is the
        // right one follows from the test above.
        int total = 0;
        for (const auto &counter : counters)
            total += counter->count();
        EXPECT_EQ(total, 1);
    }
}

TEST(PanelUI, ASubPixelMoveOfTheOrbIsAChange)
{
    PanelUI ui;
    ui.setOrbFrame(QRectF(146, 20, 148, 148));
    const Counter counter(ui, &PanelUI::orbFrameChanged);

    // QRectF compares with a tolerance far smaller than a quarter pixel, so 146 and 146.25 count
    // as different even though they round to the same pixel.
    ui.setOrbFrame(QRectF(146.25, 20, 148, 148));

    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(ui.orbFrame().x(), 146.25);
}

TEST(PanelUI, AControlReportedAgainReplacesItsFrame)
{
    PanelUI ui;
    ui.setControlFrame(u"field"_s, QRectF(20, 180, 400, 40));
    ui.setControlFrame(u"quiet"_s, QRectF(120, 150, 200, 20));
    const Counter counter(ui, &PanelUI::controlFramesChanged);

    ui.setControlFrame(u"field"_s, QRectF(20, 190, 400, 40));

    EXPECT_EQ(counter.count(), 1);
    // The id is the key: field moves from y 180 to 190 in its own entry, ahead of quiet, and no
    // third rectangle appears.
    EXPECT_EQ(ui.controlFrameList(), (QList<QRectF>{QRectF(20, 190, 400, 40), QRectF(120, 150, 200, 20)}));
    EXPECT_EQ(ui.controlFrames().value(u"field"_s).toRectF(), QRectF(20, 190, 400, 40));
}

TEST(PanelUI, AControlReportedAgainAtTheSameFrameNotifiesNobody)
{
    PanelUI ui;
    ui.setControlFrame(u"close"_s, QRectF(400, 10, 24, 24));
    const Counter counter(ui, &PanelUI::controlFramesChanged);

    ui.setControlFrame(u"close"_s, QRectF(400, 10, 24, 24));
    // The whole dictionary is compared, not the order it was built in.
    ui.setControlFrames(QVariantMap{{u"close"_s, QRectF(400, 10, 24, 24)}});

    EXPECT_EQ(counter.count(), 0);
}

TEST(PanelUI, ARemovedControlNoLongerCounts)
{
    PanelUI ui;
    ui.setControlFrame(u"replay"_s, QRectF(300, 10, 24, 24));
    ui.setControlFrame(u"close"_s, QRectF(400, 10, 24, 24));
    const Counter counter(ui, &PanelUI::controlFramesChanged);

    ui.removeControlFrame(u"replay"_s);
    ui.removeControlFrame(u"replay"_s);

    EXPECT_EQ(counter.count(), 1) << "removing an absent id notified";
    EXPECT_EQ(ui.controlFrameList(), QList<QRectF>{QRectF(400, 10, 24, 24)});
    EXPECT_FALSE(ui.controlFrames().contains(u"replay"_s));
}

TEST(PanelUI, ControlFramesThatAreNotRectanglesAreDropped)
{
    PanelUI ui;

    ui.setControlFrames(QVariantMap{{u"field"_s, QRect(20, 180, 400, 40)},
                                    {u"quiet"_s, u"not a frame"_s},
                                    {u"close"_s, QVariant()}});

    // A QRect converts to QRectF and is kept. Text and an empty QVariant hold no rectangle, and
    // leaving them out does not cost the good entry.
    EXPECT_EQ(ui.controlFrameList(), QList<QRectF>{QRectF(20, 180, 400, 40)});
}
