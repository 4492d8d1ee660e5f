// The picker's views: geometry in logical pixels, titles, highlight, clicks, rendering again.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "fakes/FakePasswordPicker.h"
#include "invocation/PasswordPicker.h"
#include "invocation/PasswordPickerPanel.h"
#include "support/ImageContrast.h"

using namespace Quillnest;

namespace {

// A content view the size the panel gives it, on screen (offscreen), so that the scroll area
// has laid itself out as it would for the user.
struct ShownContent {
    // The size is set before showing, so the first layout already has the final width and height.
    // Tests call render afterwards, on a visible view.
    explicit ShownContent(int width, int height) {
        view.resize(width, height);
        view.show();
    }
    PasswordPickerContentView view;
};

TEST(PasswordPickerViewsTest, ContentHeightRule) {
    struct Case {
        int entries;
        bool canType;
        int height;
    };
    // Rows are 36 high with 2 between them and 8 above and below, so n rows need 38n + 14: three
    // give 128 and twelve give 470. A copy-only request adds 22 for the hint, as in 128 + 22 =
    // 150. An empty list is 48 either way.
    const Case cases[] = {
        {0, true, 48},  {0, false, 48},  {1, true, 52},   {1, false, 74},
        {3, true, 128}, {3, false, 150}, {12, true, 470},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pickerContentHeight(c.entries, c.canType), c.height)
            << c.entries << " entries, canType " << c.canType;
    }
}

TEST(PasswordPickerViewsTest, LayoutPlacesRowsCopyButtonsHintAndConfigureButton) {
    struct Case {
        const char* name;
        int entries;
        bool canType;
        int width;
        // Size of the widget inside the scroll area, which holds the rows. The rectangles below
        // are in its coordinates, not the panel's.
        QSize document;
        QRect firstRow, lastRow, firstCopy, lastCopy;
        std::optional<QRect> hint;
        std::optional<QRect> configure;
    };
    // Row i starts at y 8 + 38i and is 44 narrower than the document; its copy button starts 36
    // from the right edge and 4 below the row's top. At width 320 that gives 276 and x 284. Too
    // narrow a view clamps instead of going negative: at width 40 the row is 0 wide and the button
    // stays at x 8, and at width 20 the hint is 0 wide too.
    const Case cases[] = {
        {"three entries", 3, true, 320, QSize(320, 128), QRect(8, 8, 276, 36),
         QRect(8, 84, 276, 36), QRect(284, 12, 28, 28), QRect(284, 88, 28, 28), std::nullopt,
         std::nullopt},
        // The hint sits directly under the third row, which ends at y 120.
        {"three entries, copy only", 3, false, 320, QSize(320, 150), QRect(8, 8, 276, 36),
         QRect(8, 84, 276, 36), QRect(284, 12, 28, 28), QRect(284, 88, 28, 28),
         QRect(12, 120, 296, 22), std::nullopt},
        {"one entry", 1, true, 320, QSize(320, 52), QRect(8, 8, 276, 36), QRect(8, 8, 276, 36),
         QRect(284, 12, 28, 28), QRect(284, 12, 28, 28), std::nullopt, std::nullopt},
        {"narrower than 44", 2, true, 40, QSize(40, 90), QRect(8, 8, 0, 36), QRect(8, 46, 0, 36),
         QRect(8, 12, 28, 28), QRect(8, 50, 28, 28), std::nullopt, std::nullopt},
        {"narrow hint", 1, false, 20, QSize(20, 74), QRect(8, 8, 0, 36), QRect(8, 8, 0, 36),
         QRect(8, 12, 28, 28), QRect(8, 12, 28, 28), QRect(12, 44, 0, 22), std::nullopt},
    };
    for (const Case& c : cases) {
        // The view is as tall as its document, so no vertical scroll bar takes width away from the
        // expected rectangles.
        ShownContent content(c.width, pickerContentHeight(c.entries, c.canType));
        PasswordPickerContentView& view = content.view;
        view.render(sampleEntries(c.entries), 0, c.canType);

        EXPECT_EQ(view.scrollView()->geometry(), view.rect()) << c.name;
        EXPECT_EQ(view.documentView()->size(), c.document) << c.name;
        // Must stop the test on a mismatch, because front() and back() below are undefined on an
        // empty vector.
        ASSERT_EQ(view.rowButtons().size(), static_cast<std::size_t>(c.entries)) << c.name;
        ASSERT_EQ(view.copyButtons().size(), static_cast<std::size_t>(c.entries)) << c.name;
        EXPECT_EQ(view.rowButtons().front()->geometry(), c.firstRow) << c.name;
        EXPECT_EQ(view.rowButtons().back()->geometry(), c.lastRow) << c.name;
        EXPECT_EQ(view.copyButtons().front()->geometry(), c.firstCopy) << c.name;
        EXPECT_EQ(view.copyButtons().back()->geometry(), c.lastCopy) << c.name;
        // Checks both directions, a missing hint and an unwanted one, and ends the test before a
        // null label could be dereferenced.
        ASSERT_EQ(view.hintLabel() != nullptr, c.hint.has_value()) << c.name;
        if (c.hint.has_value()) {
            EXPECT_EQ(view.hintLabel()->geometry(), *c.hint) << c.name;
        }
        EXPECT_EQ(view.configureButton(), nullptr) << c.name;
    }
}

TEST(PasswordPickerViewsTest, NoEntriesShowOnlyTheCentredConfigureButton) {
    for (const bool canType : {true, false}) {
        ShownContent content(320, 48);
        PasswordPickerContentView& view = content.view;
        view.render({}, std::nullopt, canType);

        EXPECT_TRUE(view.rowButtons().empty());
        EXPECT_TRUE(view.copyButtons().empty());
        EXPECT_EQ(view.hintLabel(), nullptr) << "no hint, whatever canType says";
        ASSERT_NE(view.configureButton(), nullptr);
        EXPECT_EQ(view.configureButton()->text(), QStringLiteral("Configure Password…"));
        EXPECT_EQ(view.documentView()->size(), QSize(320, 48));
        // Centred both ways in 320 by 48: (320 - 300) / 2 = 10 and (48 - 30) / 2 = 9.
        EXPECT_EQ(view.configureButton()->geometry(), QRect(10, 9, 300, 30));
    }
}

// Twelve rows need 470 pixels and the view offers 420, so it has to scroll. Widths must then
// follow the viewport, not the whole view.
TEST(PasswordPickerViewsTest, ALongListScrollsWithoutPuttingCopyButtonsUnderTheScrollBar) {
    ShownContent content(320, 420);
    PasswordPickerContentView& view = content.view;
    view.render(sampleEntries(12), 0, true);
    QCoreApplication::processEvents();  // the scroll area shows its scroll bar later

    // Read from the viewport because the scroll bar's width depends on the widget style. The check
    // against 320 allows equality for a bar that takes no room.
    const int visibleWidth = view.scrollView()->viewport()->width();
    EXPECT_EQ(view.documentView()->size(), QSize(visibleWidth, 470));
    EXPECT_LE(visibleWidth, 320);
    const QRect lastCopy = view.copyButtons().back()->geometry();
    // The twelfth button has index 11, so its y is 8 + 418 + 4 = 430. Its right edge stays 8
    // pixels inside the viewport, clear of the scroll bar.
    EXPECT_EQ(lastCopy, QRect(visibleWidth - 36, 8 + 38 * 11 + 4, 28, 28));
    EXPECT_EQ(view.rowButtons().back()->geometry().width(), visibleWidth - 44);
}

TEST(PasswordPickerViewsTest, RowTooltipShowsALabelThatLooksLikeMarkupAsText) {
    ShownContent content(276, 128);
    std::vector<EntryMetadata> entries = sampleEntries(1);
    // Qt shows tooltip text that looks like HTML as rich text, so this label would appear as a
    // bold word without its tags.
    entries[0].label = "<b>Bank</b>";
    content.view.render(entries, 0, true);

    PasswordPickerRowButton* row = content.view.rowButtons().front();
    // Sent directly to the row, so the test need not hover and wait for the tooltip delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), row->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(row, &help);
    // The escaping belongs to the moment of showing: the row's toolTip() property still holds the
    // plain label, as the titles test checks.
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;Bank&lt;/b&gt;")))
        << QToolTip::text().toStdString();
    // The tooltip is shared by the whole application, so it is put away before another test runs.
    QToolTip::hideText();
}

TEST(PasswordPickerViewsTest, TitlesNumberTheFirstNineRows) {
    PasswordPickerContentView view;
    std::vector<EntryMetadata> entries = sampleEntries(11);
    // Qt buttons read a single & in their text as a shortcut marker. The title must still give the
    // label back unchanged.
    entries[0].label = "Tom & Jerry";
    view.render(entries, 0, true);

    const auto& rows = view.rowButtons();
    EXPECT_EQ(rows[0]->title(), QStringLiteral("  1    Tom & Jerry"));
    EXPECT_EQ(rows[8]->title(), QStringLiteral("  9    Entry 9"));
    // From the tenth row on, spaces stand in place of the number, since shortcut digits end at 9.
    EXPECT_EQ(rows[9]->title(), QStringLiteral("      Entry 10"));
    EXPECT_EQ(rows[10]->title(), QStringLiteral("      Entry 11"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString label = QString::fromStdString(entries[i].label);
        EXPECT_EQ(rows[i]->toolTip(), label) << i;
        EXPECT_EQ(rows[i]->accessibleName(), label) << i;
        // Tags count from 0 although titles count from 1: the row titled 9 has tag 8. A row and
        // its copy button carry the same tag.
        EXPECT_EQ(rows[i]->tag(), static_cast<int>(i));
        EXPECT_EQ(view.copyButtons()[i]->tag(), static_cast<int>(i));
    }
    const PasswordPickerCopyButton* copy = view.copyButtons().front();
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy to Clipboard (Ctrl-click)"));
    EXPECT_EQ(copy->accessibleDescription(), QStringLiteral("Copy to clipboard"));
    EXPECT_FALSE(copy->icon().isNull()) << "a theme icon or the drawn one";
}

TEST(PasswordPickerViewsTest, HintAppearsOnlyForACopyOnlyRequestWithEntries) {
    ShownContent content(320, pickerContentHeight(2, false));
    PasswordPickerContentView& view = content.view;
    view.render(sampleEntries(2), 0, false);
    const QLabel* hint = view.hintLabel();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(),
              QStringLiteral("No text field is focused. Choosing an entry copies it."));
    // Measured with the label's own font against its laid-out width, which is 320 - 24 = 296 here,
    // so a longer sentence or a larger font can fail this.
    EXPECT_LE(QFontMetrics(hint->font()).horizontalAdvance(hint->text()), hint->width())
        << "the whole sentence shows";
    // Keeps the sentence from being made to fit by an unreadably small font. pixelSize() is -1 for
    // a font sized in points, so the font must be set in pixels.
    EXPECT_GE(hint->font().pixelSize(), 10);
    // The same view is rendered again, so a hint left over from the copy-only request would be
    // caught. The hint pointer above is not to be used after this.
    view.render(sampleEntries(2), 0, true);
    EXPECT_EQ(view.hintLabel(), nullptr);
}

TEST(PasswordPickerViewsTest, HighlightFollowsTheIndex) {
    PasswordPickerContentView view;
    view.render(sampleEntries(3), 0, true);
    const QColor selected = view.selectedBackgroundColor();
    // The tolerance covers rounding of the colour channel: in 8 bits 0.85 becomes 217 / 255, about
    // 0.851.
    EXPECT_NEAR(selected.alphaF(), 0.85, 0.002);

    struct Case {
        const char* name;
        std::optional<int> index;
        std::optional<int> highlightedRow;
    };
    // The cases share one view, so their order matters: each starts from the highlight left by the
    // one before. The clearing case follows a highlighted second row and therefore has something
    // to clear.
    const Case cases[] = {
        {"second row", 1, 1},
        {"no index clears", std::nullopt, std::nullopt},
        {"beyond the last row", 7, std::nullopt},
        {"negative", -1, std::nullopt},
        {"first row", 0, 0},
    };
    for (const Case& c : cases) {
        view.setHighlighted(c.index, true);
        for (int i = 0; i < 3; ++i) {
            // An empty optional equals no int, so a case without a highlighted row expects all
            // three rows to be off.
            const bool on = c.highlightedRow == i;
            const PasswordPickerRowButton* row = view.rowButtons()[static_cast<std::size_t>(i)];
            EXPECT_EQ(row->isPickerHighlighted(), on) << c.name << ", row " << i;
            EXPECT_EQ(row->backgroundColor(), on ? selected : QColor(Qt::transparent))
                << c.name << ", row " << i;
            EXPECT_EQ(row->titleColor(), on ? QColor(Qt::white) : view.labelColor())
                << c.name << ", row " << i;
            // The copy icon is outside the highlight: it keeps its tint.
            EXPECT_EQ(view.copyButtons()[static_cast<std::size_t>(i)]->tintColor(),
                      view.secondaryLabelColor())
                << c.name << ", row " << i;
        }
    }
}

// How far the drawn copy icon of row `row` stands out from the background around it.
double copyIconContrast(PasswordPickerContentView& view, int row) {
    const PasswordPickerCopyButton* button = view.copyButtons()[static_cast<std::size_t>(row)];
    return strongestContrastInside(view.grab().toImage(),
                                   QRect(button->mapTo(&view, QPoint(0, 0)), button->size()));
}

TEST(PasswordPickerViewsTest, TheHighlightedRowsCopyIconIsVisibleOnLightAndDarkPalettes) {
    // Qt derives the other colours from this one button colour. The highlight is then set
    // explicitly, as it is what the selected row is painted with.
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    struct Case {
        const char* name;
        QPalette palette;
    };
    for (const Case& c : {Case{"light", QPalette(QColor(0xef, 0xef, 0xef))}, Case{"dark", dark}}) {
        SCOPED_TRACE(c.name);
        ShownContent content(320, 200);
        content.view.setPalette(c.palette);
        // Index 1 is highlighted, so the two checks below cover a highlighted row and a plain one
        // under the same palette.
        content.view.render(sampleEntries(3), 1, true);
        // Non-text contrast of 3:1 at least; white on the light window background is 1.1.
        EXPECT_GE(copyIconContrast(content.view, 1), 3.0);
        EXPECT_GE(copyIconContrast(content.view, 0), 3.0);
    }
}

TEST(PasswordPickerViewsTest, HighlightScrollsOnlyWhenAskedAndRenderReturnsToTheTop) {
    ShownContent content(320, 200);
    PasswordPickerContentView& view = content.view;
    // Twelve rows and the hint make the document 470 + 22 = 492 high in a view of 200, which
    // leaves plenty to scroll.
    view.render(sampleEntries(12), 0, false);
    QScrollBar* scroller = view.scrollView()->verticalScrollBar();
    ASSERT_GT(scroller->maximum(), 0);

    view.setHighlighted(11, false);
    EXPECT_EQ(scroller->value(), 0) << "no scrolling unless asked";
    // Same index as the call before, so the request to scroll must work even when the highlight
    // itself does not change.
    view.setHighlighted(11, true);
    const int scrolled = scroller->value();
    EXPECT_GT(scrolled, 0);
    const QRect lastRow = view.rowButtons().back()->geometry();
    // The row's bottom edge must be inside the viewport. QRect::bottom() is the last pixel, hence
    // the + 1: row 11 ends at 8 + 418 + 36 = 462, so a viewport 200 high needs a scroll value of
    // at least 262.
    EXPECT_GE(scrolled, lastRow.bottom() + 1 - view.scrollView()->viewport()->height());
    view.setHighlighted(40, true);
    EXPECT_EQ(scroller->value(), scrolled) << "an index beyond the rows does not scroll";

    // Raw pointers kept across the next render. Reading them in the loop below relies on render
    // hiding the old widgets at once and deleting them later; an immediate delete would leave them
    // dangling.
    std::vector<QWidget*> earlier(view.rowButtons().begin(), view.rowButtons().end());
    earlier.push_back(view.hintLabel());
    view.render(sampleEntries(2), 1, true);
    EXPECT_EQ(scroller->value(), 0);
    EXPECT_EQ(view.rowButtons().size(), 2u);
    EXPECT_EQ(view.hintLabel(), nullptr);
    EXPECT_TRUE(view.rowButtons()[1]->isPickerHighlighted());
    for (QWidget* widget : earlier) {
        EXPECT_FALSE(widget->isVisible()) << "earlier views are gone from the list";
    }
    // Deferred deletions normally wait for the event loop, which does not run here, so they are
    // forced. After this line the pointers in earlier must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // findChildren also finds hidden widgets, so old rows that were hidden but never deleted would
    // raise the count.
    EXPECT_EQ(view.documentView()->findChildren<QWidget*>().size(), 4u)
        << "two rows and two copy buttons";

    view.render({}, std::nullopt, true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.documentView()->findChildren<QWidget*>().size(), 1u) << "configure only";
    view.render(sampleEntries(1), 0, true);
    EXPECT_EQ(view.configureButton(), nullptr);
}

TEST(PasswordPickerViewsTest, ClicksReportSelectOrCopy) {
    struct Case {
        const char* name;
        bool onCopyButton;
        Qt::KeyboardModifiers modifiers;
        bool expectCopy;
    };
    // On a row only Ctrl decides: it copies even with Shift held, while Alt or Meta alone still
    // selects. The copy button copies with or without Ctrl.
    const Case cases[] = {
        {"plain click on a row", false, Qt::NoModifier, false},
        {"ctrl-click (Command) on a row", false, Qt::ControlModifier, true},
        {"ctrl-shift-click on a row", false, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"alt-click (Option) on a row", false, Qt::AltModifier, false},
        {"meta-click (Control) on a row", false, Qt::MetaModifier, false},
        {"click on the copy icon", true, Qt::NoModifier, true},
        {"ctrl-click on the copy icon", true, Qt::ControlModifier, true},
    };
    for (const Case& c : cases) {
        ShownContent content(320, 128);
        PasswordPickerContentView& view = content.view;
        view.render(sampleEntries(3), 0, true);
        // Both callbacks are recorded in every case, so a click that fires the wrong one, both, or
        // one of them twice is noticed.
        std::vector<int> selected, copied;
        view.onSelect = [&](int index) { selected.push_back(index); };
        view.onCopy = [&](int index) { copied.push_back(index); };

        // The casts give both branches one type, since pointers to two different button classes do
        // not convert to each other.
        QWidget* target = c.onCopyButton ? static_cast<QWidget*>(view.copyButtons()[1])
                                         : static_cast<QWidget*>(view.rowButtons()[1]);
        QTest::mouseClick(target, Qt::LeftButton, c.modifiers);
        EXPECT_EQ(selected, c.expectCopy ? std::vector<int>{} : std::vector<int>{1}) << c.name;
        EXPECT_EQ(copied, c.expectCopy ? std::vector<int>{1} : std::vector<int>{}) << c.name;
    }
}

TEST(PasswordPickerViewsTest, ARowPressedWithoutAMouseEventSelects) {
    PasswordPickerContentView view;
    view.render(sampleEntries(2), 0, true);
    std::vector<int> selected;
    view.onSelect = [&](int index) { selected.push_back(index); };
    view.onCopy = [&](int) { ADD_FAILURE() << "no Command without an event"; };
    // click() emits the signal without any mouse event, so there are no modifiers to read and the
    // press has to count as a plain selection.
    view.rowButtons()[0]->click();  // what an accessibility press does
    EXPECT_EQ(selected, std::vector<int>{0});
}

TEST(PasswordPickerViewsTest, ConfigureButtonReportsConfigureAndUnsetCallbacksDoNothing) {
    ShownContent content(320, 48);
    PasswordPickerContentView& view = content.view;
    view.render({}, std::nullopt, true);
    QTest::mouseClick(view.configureButton(), Qt::LeftButton);  // no callback set: nothing
    int configured = 0;
    view.onConfigure = [&] { ++configured; };
    QTest::mouseClick(view.configureButton(), Qt::LeftButton);
    // Exactly one: the click made before the callback was set must not be remembered and delivered
    // later.
    EXPECT_EQ(configured, 1);
}

TEST(PasswordPickerPanelTest, SwallowsEveryKeyPress) {
    PasswordPickerPanel panel;
    // The pass without a handler has to come first. The panel is shared, so a handler once set
    // stays, and it refers to the keys vector of its own pass, which is gone in the next one.
    for (const bool handlerSet : {false, true}) {
        std::vector<int> keys;
        if (handlerSet) {
            panel.onKeyDown = [&](QKeyEvent& event) { keys.push_back(event.key()); };
        }
        for (const int key : {Qt::Key_A, Qt::Key_Escape, Qt::Key_F5}) {
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            // A new key event starts out accepted, so without this the check below would pass even
            // if the panel did nothing.
            event.ignore();
            QCoreApplication::sendEvent(&panel, &event);
            EXPECT_TRUE(event.isAccepted()) << "key " << key << ", handler " << handlerSet;
        }
        // Without a handler nothing is recorded, yet the events were still accepted; with one,
        // each key arrives once and in order.
        const std::vector<int> expected =
            handlerSet ? std::vector<int>{Qt::Key_A, Qt::Key_Escape, Qt::Key_F5}
                       : std::vector<int>{};
        EXPECT_EQ(keys, expected);
    }
}

TEST(PasswordPickerPanelTest, ContentFillsThePanel) {
    PasswordPickerPanel panel;
    auto* content = new PasswordPickerContentView;
    panel.setContentView(content);
    EXPECT_EQ(panel.size(), QSize(320, 100));
    panel.resize(320, 150);
    // Qt holds back resize events for a hidden widget, so the content's geometry is only read once
    // the panel is shown.
    panel.show();
    EXPECT_EQ(content->geometry(), QRect(0, 0, 320, 150));
}

}  // namespace
