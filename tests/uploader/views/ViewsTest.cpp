/*
 * Drives the real widgets through MainState and checks what a user would see: texts, geometry,
 * colours, pixels, clipboard contents and a QR code read back from a screenshot. Most MainView
 * cases build a Screen, change its state through the setters and read the result from the view, so
 * data runs from state to widget; the remember-me cases also send clicks the other way and watch
 * what is stored. The VersionUpdateView, QRCodeView and PictureView cases build those widgets
 * directly where no window is needed. Shots go through viewtest::saveShot, and decodeQr turns one
 * back into bytes for comparison with the URL that was encoded.
 */
#include "ViewsTestSupport.h"

#include "BuildSettings.h"

#include "support/QtPrinters.h"
#include "state/MainState.h"
#include "views/MainView.h"
#include "views/MainWindow.h"
#include "views/MessageView.h"
#include "views/PicturePrefetch.h"
#include "views/PictureView.h"
#include "views/QRCodeView.h"
#include "views/VersionUpdateView.h"
#include "views/WxQRCodeView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QStyle>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString kWxUrl = QStringLiteral("https://wx.tolvo.example");
const QString kDeviceId = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const QString kWebSite = QStringLiteral("https://www.tolvo.example");
const QString kProductPage = kWebSite + QStringLiteral("/home/index/product/p/61.html");
const QString kConnecting = QStringLiteral("正在连接，请稍后...");

// The name is fixed at 9.9.9 and differs from the codes used in the tests, so a view that printed
// versionName in place of versionCode would fail the text checks.
PlatformVersion version(const QString& code)
{
    PlatformVersion v;
    v.versionCode = code;
    v.versionName = QStringLiteral("9.9.9");
    return v;
}

// The initialiser fills MainViewConfig by position: binding URL, web site, product page, pictures.
// Tests that need one different value copy the result and overwrite that member, which leaves the
// rest as in the other tests.
MainViewConfig config(PicturePaths images = PicturePaths::inPackage(QStringLiteral(TOLVO_SOURCE_DIR)))
{
    return {WxQRCodeView::bindingUrl(kWxUrl, kDeviceId), kWebSite, kProductPage, std::move(images)};
}

// The real window around the real view, as the program shows it.
struct Screen {
    // Declared before state because the callback given to state appends here: members are built in
    // declaration order and destroyed in reverse, so the vector exists for as long as state can
    // call back. For the same reason window comes after state and goes away before it.
    std::vector<bool> stored;  // every switch value the state asked to store
    MainState state;
    MainWindow window;
    MainView* view;

    // The callback captures this, so a Screen has to stay at the address where it was built. The
    // config is taken by value and moved on into the view, which lets each test pass its own.
    explicit Screen(bool rememberMe = false, MainViewConfig cfg = config())
        : state(rememberMe, [this](bool on) { stored.push_back(on); })
        , view(new MainView(state, std::move(cfg)))
    {
        window.setContentView(view);
        window.present();
        // A fatal ASSERT returns from the enclosing function and cannot be used in a constructor,
        // hence EXPECT. Waiting for exposure matters because the tests go on to ask isVisible(),
        // send mouse clicks and grab pixels.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// Finds the text by the block's actual widget class. A QR block matches neither cast and yields a
// null QString, which compares equal to the empty text in the table's "qr" row.
QString blockText(const MainView& view)
{
    if (auto* message = qobject_cast<MessageView*>(view.contentBlock()))
        return message->text()->text();
    if (auto* notice = qobject_cast<VersionUpdateView*>(view.contentBlock()))
        return notice->notice()->text();
    return {};
}

// --- the content block ------------------------------------------------------

TEST(MainView, ContentBlockFollowsTheState)
{
    struct Row {
        const char* name;
        // Three cases are kept apart: nullopt means no version is announced at all, a non-empty
        // string is announced as it stands, and an empty string stands for a version announced
        // without a code.
        std::optional<QString> versionCode;
        Phase phase;
        MainView::Content content;
        QString text;
    };
    // The upload row also fixes the number format: 1536 bytes are 1536 / 1024 = 1.50 KB, 1048576
    // bytes are 1.00 MB, and the fraction 1536 / 1048576 = 0.001465 is shown as 0.15%.
    const Row rows[] = {
        {"qr", std::nullopt, Phase::waiting(), MainView::Content::QRCode, QString()},
        {"connecting", std::nullopt, Phase::connecting(), MainView::Content::Message, kConnecting},
        {"message", std::nullopt, Phase::uploading("a.pdf", {1536, 1048576, 1536.0 / 1048576}),
         MainView::Content::Message, QStringLiteral("正在上传 a.pdf\n\n1.50 KB/1.00 MB\n0.15%")},
        {"notice-over-message", QStringLiteral("1.0.4"), Phase::succeeded(), MainView::Content::Notice,
         QStringLiteral("发现新版本：1.0.4，请到官网下载更新。")},
        {"notice", QStringLiteral("1.0.4"), Phase::waiting(), MainView::Content::Notice,
         QStringLiteral("发现新版本：1.0.4，请到官网下载更新。")},
        {"notice-without-code", QString(), Phase::waiting(), MainView::Content::Notice,
         QStringLiteral("发现新版本：，请到官网下载更新。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Screen screen;
        // The phase is set before the version, so in "notice-over-message" the notice has to
        // displace a message that is already there.
        screen.state.setPhase(row.phase);
        if (row.versionCode) {
            PlatformVersion v = version(*row.versionCode);
            // Turns the empty string of the table into an absent versionCode, the case in which
            // the notice keeps its sentence with nothing after the colon.
            if (row.versionCode->isEmpty())
                v.versionCode.reset();
            screen.state.setAppVersion(v);
        }
        EXPECT_EQ(screen.view->content(), row.content);
        EXPECT_EQ(blockText(*screen.view), row.text);
        EXPECT_TRUE(screen.view->contentBlock()->isVisible());
        // content() is the view's own report; the casts check that the widget really in place is
        // of the matching class, so the two cannot drift apart unnoticed.
        switch (row.content) {
        case MainView::Content::QRCode:
            EXPECT_NE(qobject_cast<WxQRCodeView*>(screen.view->contentBlock()), nullptr);
            break;
        case MainView::Content::Message:
            EXPECT_NE(qobject_cast<MessageView*>(screen.view->contentBlock()), nullptr);
            break;
        case MainView::Content::Notice:
            EXPECT_NE(qobject_cast<VersionUpdateView*>(screen.view->contentBlock()), nullptr);
            break;
        }
        // Header, check box and version label are there in every state.
        EXPECT_TRUE(screen.view->rememberMeBox()->isVisible());
        EXPECT_TRUE(screen.view->versionLabel()->isVisible());
        EXPECT_EQ(screen.view->versionLabel()->text(), QStringLiteral("v" TOLVO_VERSION));
        viewtest::saveShot(screen.window, QStringLiteral("state-") + QString::fromLatin1(row.name));
    }
}

TEST(MainView, EveryChangeSwitchesTheBlockAndTheNoticeStays)
{
    Screen screen;
    // Asks the view afresh on each call, since the block is replaced between the checks.
    const auto now = [&] { return screen.view->content(); };
    using C = MainView::Content;

    screen.state.setPhase(Phase::connecting());
    EXPECT_EQ(now(), C::Message);
    screen.state.setPhase(Phase::waiting());
    EXPECT_EQ(now(), C::QRCode) << "the QR block returns when the window waits for a scan again";
    // Both phases give a Message block, so content() could not tell them apart; the text
    // comparison after them shows that the second message really took over.
    screen.state.setPhase(Phase::starting("a.pdf"));
    screen.state.setPhase(Phase::failed(FailReason::NotSent, "a.pdf"));
    EXPECT_EQ(blockText(*screen.view), QStringLiteral("上传文件 a.pdf 失败，请尝试重新扫码。"))
        << "a new message replaces the old one";

    // A newer version announced while a message is shown replaces it at once,
    // and no later message or clearing brings the message or the code back.
    screen.state.setAppVersion(version(QStringLiteral("1.0.4")));
    EXPECT_EQ(now(), C::Notice);
    screen.state.setPhase(Phase::succeeded());
    EXPECT_EQ(now(), C::Notice);
    screen.state.setPhase(Phase::waiting());
    EXPECT_EQ(now(), C::Notice);

    // The replaced blocks are gone, not merely hidden behind the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Objects released with deleteLater() are destroyed when a DeferredDelete event is delivered,
    // and no event loop is running here to do that. The call above delivers those events by hand;
    // without it, blocks waiting for deletion would still be found as children and counted.
    EXPECT_EQ(screen.view->findChildren<VersionUpdateView*>().size(), 1);
    EXPECT_TRUE(screen.view->findChildren<MessageView*>().isEmpty());
    EXPECT_TRUE(screen.view->findChildren<WxQRCodeView*>().isEmpty());
}

// --- the countdown label ----------------------------------------------------

TEST(MainView, CountdownLabelOnlyAboveZero)
{
    struct Row {
        const char* name;
        // nullopt means that no countdown is running; zero and negative values must look the same
        // as that.
        std::optional<qint64> seconds;
        QString label;  // empty: no label
    };
    // The last row is the largest qint64. Cut to 32 bits it would become -1 and hide the label,
    // and passed through a double it would end in 808 instead of 807, so the exact text shows that
    // the value stays a 64-bit integer.
    const Row rows[] = {
        {"absent", std::nullopt, QString()},
        {"zero", 0, QString()},
        {"negative", -1, QString()},
        {"one", 1, QStringLiteral("1s 后关闭")},
        {"thirty", 30, QStringLiteral("30s 后关闭")},
        {"large", 9223372036854775807LL, QStringLiteral("9223372036854775807s 后关闭")},
    };
    // One screen serves all rows, so each value replaces the previous one: the label appears at 1
    // and then has to change its text to 30 and to the large number.
    Screen screen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen.state.setCloseCountdown(row.seconds);
        QLabel* label = screen.view->countdownLabel();
        // Visibility is checked in both directions, but text and font only where a label is
        // expected, so a hidden label may hold any text.
        EXPECT_EQ(label->isVisible(), !row.label.isEmpty());
        if (!row.label.isEmpty()) {
            EXPECT_EQ(label->text(), row.label);
            EXPECT_EQ(label->font().pixelSize(), 12);
        }
    }
    screen.state.setPhase(Phase::succeeded());
    screen.state.setCloseCountdown(30);
    viewtest::saveShot(screen.window, QStringLiteral("state-countdown-30"));
}

// --- the update notice and its copy item ------------------------------------

TEST(VersionUpdateView, CopyItemPutsTheProductPageOnTheClipboard)
{
    VersionUpdateView view(version(QStringLiteral("1.0.4")), kWebSite, kProductPage);
    EXPECT_EQ(view.notice()->text(), QStringLiteral("发现新版本：1.0.4，请到官网下载更新。"));
    // The text begins with a line break, which puts an empty line above the address. It has no
    // ink, so inkLines does not count it.
    EXPECT_EQ(view.address()->text(), QStringLiteral("\n官网地址：") + kWebSite + QStringLiteral("（右键复制）"));
    EXPECT_EQ(view.notice()->font().pixelSize(), 18);
    EXPECT_EQ(view.address()->font().pixelSize(), 18);
    EXPECT_TRUE(view.notice()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(view.address()->alignment() & Qt::AlignLeading);

    // A right click on the address shows its actions: exactly "复制".
    EXPECT_EQ(view.address()->contextMenuPolicy(), Qt::ActionsContextMenu);
    // Fatal because the next line calls first(), which needs a list that is not empty.
    ASSERT_EQ(view.address()->actions().size(), 1);
    QAction* copy = view.address()->actions().first();
    EXPECT_EQ(copy, view.copyAction());
    EXPECT_EQ(copy->text(), QStringLiteral("复制"));

    QClipboard* clipboard = QGuiApplication::clipboard();
    // Overwrites whatever the clipboard held, so the check below cannot pass on a value left from
    // before. The same is done ahead of the right click, where the previous step has just put the
    // product page there.
    clipboard->setText(QStringLiteral("stale"));
    copy->trigger();
    EXPECT_EQ(clipboard->text(), kProductPage) << "the product page, not the address shown";

    // The same through a real right click: the menu that opens holds the one
    // item, and choosing it copies.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    clipboard->setText(QStringLiteral("stale"));
    QStringList shown;
    // Has to be queued before the event is sent: with ActionsContextMenu the menu runs its own
    // event loop inside sendEvent(), which does not return until the menu closes. The timer fires
    // in that inner loop, picks the item and closes the menu.
    QTimer::singleShot(0, [&] {
        // If no menu has opened, nothing is collected and shown stays empty, so the comparison
        // after sendEvent() fails instead of a null menu being used.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                shown << action->text();
            menu->actions().first()->activate(QAction::Trigger);
            menu->close();
        }
    });
    // The event carries the point twice, in the label's coordinates and on the screen; the menu is
    // placed by the second.
    const QPoint at = view.address()->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, view.address()->mapToGlobal(at));
    QCoreApplication::sendEvent(view.address(), &rightClick);
    EXPECT_EQ(shown, QStringList{QStringLiteral("复制")});
    EXPECT_EQ(clipboard->text(), kProductPage);
}

// Where the address's text is drawn: per line of text (a band of rows with
// ink), its first and last column with ink.
std::vector<std::pair<int, int>> inkLines(QWidget& widget)
{
    const QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grabbed image is in device pixels while the callers compare with widget geometry, so
    // columns are divided by this ratio: at ratio 2, device column 40 is reported as 20.
    const int ratio = int(shot.devicePixelRatio());
    std::vector<std::pair<int, int>> lines;
    bool inLine = false;
    for (int y = 0; y < shot.height(); ++y) {
        // -1 marks a row without ink so far. The scan sets first at the first dark pixel and moves
        // last along to the final one; pale pixels, grey 160 and above, count as background.
        int first = -1, last = -1;
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 160) {
                if (first < 0)
                    first = x;
                last = x;
            }
        // A row without ink ends the current line, so the next row with ink opens a new entry.
        if (first < 0) {
            inLine = false;
            continue;
        }
        if (!inLine)
            lines.emplace_back(first / ratio, last / ratio);
        // Widens the line's span row by row: ink at 12 to 30 and then at 10 to 20 gives 10 to 30.
        // On the first row of a line the entry was added just above, so back() is valid and this
        // leaves it unchanged.
        lines.back() = {std::min(lines.back().first, first / ratio), std::max(lines.back().second, last / ratio)};
        inLine = true;
    }
    return lines;
}

// The address is one block centred in the column, its lines starting at the
// block's leading edge, wrapped or not.
TEST(VersionUpdateView, AddressIsACentredBlockOfLeadingLines)
{
    // The sites are chosen by how they wrap at the column's width; the expected line counts and
    // starts therefore depend on the font size and the label's padding as well as on the text.
    const struct {
        const char* name;
        QString site;
        size_t lines;       // with ink; the empty first line has none
        bool sameStart;     // false: a line begins with "（", whose ink sits right
    } rows[] = {
        {"short", QStringLiteral("https://t.cn"), 1, true},
        {"wrapped at a letter's width", QStringLiteral("https://a.example"), 2, true},
        {"deployed", kWebSite, 2, false},
        {"shorter first line", QStringLiteral("https://www.tolvoprint.example"), 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            MainViewConfig cfg = config();
            cfg.webSiteUrl = row.site;
            Screen screen(false, cfg);
            // The notice replaces the QR block only now, in a window already shown. Events are
            // processed afterwards so that the new block is laid out before its widths are
            // measured.
            screen.state.setAppVersion(version(QStringLiteral("1.0.4")));
            QCoreApplication::processEvents();
            auto* block = qobject_cast<VersionUpdateView*>(screen.view->contentBlock());
            ASSERT_NE(block, nullptr);
            QLabel* address = block->address();
            EXPECT_TRUE(address->alignment() & Qt::AlignLeading);
            EXPECT_EQ(address->width(), block->width());
            // heightForWidth() is asked with the width the label really got, so an address that
            // wraps into a further line needs the height for it too.
            EXPECT_GE(address->height(), address->heightForWidth(address->width())) << "no line is cut off";

            // The block: as much room on either side, at least the 5 padding.
            const QRect text = address->contentsRect();
            EXPECT_GE(text.left(), 5);
            // QRect::right() is the last column inside, hence the extra 1: in a label 200 wide
            // with text from 50 to 149, the room is 50 on the left and 200 - 1 - 149 = 50 on the
            // right. One pixel is allowed for an odd remainder.
            EXPECT_LE(std::abs(text.left() - (address->width() - 1 - text.right())), 1);

            const std::vector<std::pair<int, int>> lines = inkLines(*address);
            // An unexpected wrap ends the row here, since the checks on starts and width below
            // assume the lines listed in the table.
            ASSERT_EQ(lines.size(), row.lines);
            int right = 0;
            // The loop binds references into the vector, so comparing the address of first with
            // that of the front element tells whether this is the first line. That line must start
            // at the edge in every row, later ones only where sameStart is set.
            for (const auto& [first, last] : lines) {
                // Every line starts at the block's leading edge (give or take a
                // glyph's bearing), none reaches past the block.
                if (row.sameStart || &first == &lines.front().first) {
                    EXPECT_LE(std::abs(first - text.left()), 2) << first << " " << text.left();
                }
                EXPECT_LE(last, text.right());
                right = std::max(right, last);
            }
            // 18 is the pixel size of the address font, about the width of one full-width
            // character. A block left wider than that beyond its text would look off centre
            // although its margins are equal.
            EXPECT_GT(right, text.right() - 18) << "the block is as wide as its widest line, within a glyph";
            if (row.lines == 1) {
                EXPECT_GT(text.left(), 20) << "a short address is narrower than the column";
            }
            // row refers to the array element itself, so the pointer difference is its index and
            // the shots are numbered 0 to 3.
            viewtest::saveShot(screen.window, QStringLiteral("notice-address-") + QString::number(&row - rows));
        }();
    }
}

// --- remember me --------------------------------------------------------------

TEST(MainView, RememberMeClicksWriteThroughTheState)
{
    {
        Screen screen(/*rememberMe=*/false);
        QCheckBox* box = screen.view->rememberMeBox();
        EXPECT_EQ(screen.view->rememberMeLabel()->text(), QStringLiteral("保持登录状态"));
        EXPECT_EQ(screen.view->rememberMeLabel()->font().pixelSize(), 14);
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(screen.stored.empty()) << "building the view stores nothing";

        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_TRUE(screen.state.rememberMe());
        EXPECT_TRUE(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_FALSE(screen.state.rememberMe());
        // The extra parentheses keep the comma inside the braces from being read by the macro as a
        // separator between arguments.
        EXPECT_EQ(screen.stored, (std::vector<bool>{true, false}));

        // A write from elsewhere moves the box but stores through the state
        // only once, not again through the box.
        screen.state.setRememberMe(true);
        EXPECT_TRUE(box->isChecked());
        // Two writes came from the clicks and one from the call above. A fourth would mean that
        // the box, moved by the state, had written its new value back.
        EXPECT_EQ(screen.stored.size(), 3u);
    }
    {
        // Starting from true reverses the order of the stored values, which shows that a click
        // toggles the current value and does not begin from a fixed one.
        Screen screen(/*rememberMe=*/true);
        EXPECT_TRUE(screen.view->rememberMeBox()->isChecked());
        EXPECT_TRUE(screen.stored.empty());
        QTest::mouseClick(screen.view->rememberMeBox(), Qt::LeftButton);
        QTest::mouseClick(screen.view->rememberMeBox(), Qt::LeftButton);
        EXPECT_EQ(screen.stored, (std::vector<bool>{false, true}));
    }
}

// The label has 4 on each side of its text, after the style's own gap behind
// the box; a click on its text ticks the box as a click on the box does.
TEST(MainView, RememberMeLabelHasItsPaddingAndTicksWhenClicked)
{
    Screen screen;
    QCheckBox* box = screen.view->rememberMeBox();
    QLabel* label = screen.view->rememberMeLabel();
    const QFontMetrics metrics(label->font());
    const int textWidth = metrics.horizontalAdvance(label->text());
    // The gap is asked of the style in use, not written as a number, because it differs between
    // styles.
    const int gap = box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);

    EXPECT_EQ(label->contentsRect().left(), 4);
    // right() is inclusive: in a label 100 wide whose contents end at column 95, 100 - 95 - 1
    // leaves the 4 of padding.
    EXPECT_EQ(label->width() - label->contentsRect().right() - 1, 4);
    EXPECT_GE(label->contentsRect().width(), textWidth) << "the text is not cut";
    EXPECT_EQ(label->x() - (box->x() + box->width()), gap);
    // The visible words belong to a separate label, so the box needs them as its accessible name
    // for a screen reader to announce it.
    EXPECT_EQ(box->accessibleName(), label->text());

    // The pair is centred in the right panel, and the screen test's click
    // position lies on the label's text.
    const QRect boxInWindow(box->mapTo(&screen.window, QPoint(0, 0)), box->size());
    const QRect textInWindow(label->mapTo(&screen.window, label->contentsRect().topLeft()),
                             label->contentsRect().size());
    // Compares the free room on both sides of the pair. The right panel begins at 256 and the
    // window ends at 640; on the right, the label's own 4 of padding is taken off too, because
    // textInWindow covers the text without it.
    const int left = boxInWindow.left() - 256;
    const int right = 640 - textInWindow.right() - 1 - 4;
    EXPECT_LE(std::abs(left - right), 1) << left << " " << right;
    // x = 448 is the middle of the right panel: 256 + (640 - 256) / 2.
    EXPECT_TRUE(textInWindow.contains(448, 387)) << textInWindow.x() << "," << textInWindow.y() << " "
                                                 << textInWindow.width() << "x" << textInWindow.height();

    const struct {
        const char* where;
        QWidget* target;
        // In the target's own coordinates. 4 + 2 is two pixels into the text behind the left
        // padding, and 4 + textWidth - 2 is two pixels before its end.
        QPoint at;
        bool ticks;
    } clicks[] = {
        {"the text's start", label, QPoint(4 + 2, label->height() / 2), true},
        {"the text's end", label, QPoint(4 + textWidth - 2, label->height() / 2), true},
        {"the box", box, box->rect().center(), true},
        {"the label's padding", label, QPoint(label->width() - 2, label->height() / 2), true},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.where);
        const bool before = box->isChecked();
        QTest::mouseClick(click.target, Qt::LeftButton, {}, click.at);
        // With ticks set, before != true is the opposite of before, so the box must have flipped;
        // with it cleared the expected value would be before itself. The box is not reset between
        // rows, so each click starts from what the last one left.
        EXPECT_EQ(box->isChecked(), before != click.ticks);
        EXPECT_EQ(screen.state.rememberMe(), box->isChecked());
    }
    // A right click, or a press that leaves the label before its release,
    // is no click.
    const bool before = box->isChecked();
    QTest::mouseClick(label, Qt::RightButton, {}, QPoint(6, label->height() / 2));
    // The press lands on the text and the release 20 pixels beyond the label's right edge, as when
    // a user drags away to cancel a click.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(6, label->height() / 2));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() + 20, label->height() / 2));
    EXPECT_EQ(box->isChecked(), before);
    viewtest::saveShot(screen.window, QStringLiteral("state-remember-me"));
}

// --- pictures -----------------------------------------------------------------

TEST(MainView, MissingPicturesAreLeftOut)
{
    // The two entries fail in different ways: the first path names no file, the second an existing
    // file that does not decode as a picture.
    const PicturePaths missing{QStringLiteral("/nonexistent/ic_logo.png"), QStringLiteral(TOLVO_SOURCE_DIR "/images/make-artwork.sh")};
    Screen bare(false, config(missing));
    Screen full;

    EXPECT_FALSE(bare.view->logo()->isVisible());
    EXPECT_FALSE(bare.view->devicePicture()->isVisible()) << "a file that is not a picture is left out too";
    EXPECT_TRUE(full.view->logo()->isVisible());
    EXPECT_EQ(full.view->logo()->size(), QSize(48, 48));
    EXPECT_TRUE(full.view->devicePicture()->isVisible());

    // Without the logo the header starts with the title at the panel's padding.
    const auto titleX = [](const MainView& view) {
        // Finds the title by its text and measures from the right panel's left edge, by taking off
        // the left panel's width.
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Tolvo"))
                return label->mapTo(&view, QPoint(0, 0)).x() - view.leftPanel()->width();
        // No title found; -1 matches neither expected position, so the comparison fails.
        return -1;
    };
    EXPECT_EQ(titleX(*bare.view), 20);
    // Panel padding, logo width, then the gap between logo and title: 78 in all, against 20
    // without the logo.
    EXPECT_EQ(titleX(*full.view), 20 + 48 + 10);

    // The left panel keeps its colour and its 0.4 share either way.
    for (Screen* s : {&bare, &full}) {
        EXPECT_EQ(s->view->leftPanel()->size(), QSize(256, 420));
        const QImage shot = s->window.grab().toImage();
        // Takes widget coordinates and scales them to the grabbed image: at ratio 2, point (3, 3)
        // is read from pixel (6, 6).
        const auto at = [&](int x, int y) { return shot.pixel(QPoint(x, y) * shot.devicePixelRatio()); };
        EXPECT_EQ(at(3, 3), qRgb(230, 218, 207));
        // Three pixels to the right of the border between the panels, so a left panel that is too
        // wide would show its colour here.
        EXPECT_EQ(at(256 + 3, 3), qRgb(255, 255, 255));
    }
    viewtest::saveShot(bare.window, QStringLiteral("state-pictures-missing"));
}

// --- the QR block ----------------------------------------------------------------

TEST(WxQRCodeView, BindingUrlIsJoinedAsItIs)
{
    // Nothing is percent-encoded. In the last case below, encoding would turn the space into %20
    // and the existing %20 into %2520; an empty id keeps the parameter with no value.
    EXPECT_EQ(WxQRCodeView::bindingUrl(kWxUrl, kDeviceId),
              kWxUrl + QStringLiteral("/weixin/miniprogram/?id=") + kDeviceId + QStringLiteral("&type=bind"));
    EXPECT_EQ(WxQRCodeView::bindingUrl(kWxUrl, QString()),
              QStringLiteral("https://wx.tolvo.example/weixin/miniprogram/?id=&type=bind"));
    EXPECT_EQ(WxQRCodeView::bindingUrl(kWxUrl, QStringLiteral("a b%20&c")),
              QStringLiteral("https://wx.tolvo.example/weixin/miniprogram/?id=a b%20&c&type=bind"));
}

TEST(WxQRCodeView, ScreenshotDecodesToTheBindingUrl)
{
    // The deployed form of id, an empty one, and one full of characters with a meaning in URLs,
    // which must come back from the scan byte for byte.
    const QString ids[] = {kDeviceId, QString(), QStringLiteral("dev%20id+a&b=c#d")};
    // Numbers the shots, so each row decodes its own file and not one written by another row.
    int n = 0;
    for (const QString& id : ids) {
        // An ASSERT ends this row only.
        [&] {
            const QString url = WxQRCodeView::bindingUrl(kWxUrl, id);
            SCOPED_TRACE(url.toStdString());

            // Level M exactly: the library would raise it where the version has
            // room, which changes the picture the service's scanners expect.
            const std::optional<qrcodegen::QrCode> code = QRCodeView::encode(url);
            // Fatal because the optional is dereferenced next; encode() gives nullopt when no
            // symbol can be made.
            ASSERT_TRUE(code);
            EXPECT_EQ(code->getErrorCorrectionLevel(), qrcodegen::QrCode::Ecc::MEDIUM);
            const std::optional<QImage> image = QRCodeView::makeImage(url);
            ASSERT_TRUE(image);
            // The margin lies on both sides of the symbol, so it counts twice before modules are
            // scaled to pixels.
            EXPECT_EQ(image->width(), (code->getSize() + 2 * QRCodeView::kMargin) * QRCodeView::kScale);

            MainViewConfig cfg = config();
            cfg.bindingUrl = url;
            Screen screen(false, cfg);
            ASSERT_EQ(screen.view->content(), MainView::Content::QRCode);
            auto* block = qobject_cast<WxQRCodeView*>(screen.view->contentBlock());
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->frame()->size(), QSize(220, 220));
            EXPECT_EQ(block->caption()->text(), QStringLiteral("微信扫码，手机下单"));
            EXPECT_EQ(block->caption()->font().pixelSize(), 20);

            const QString shot = viewtest::saveShot(screen.window, QStringLiteral("qr-%1").arg(n++));
            // The whole path is covered here: text to symbol, symbol to widget, widget to PNG, and
            // PNG to bytes through zbarimg. When zbarimg cannot be run, decodeQr returns nothing
            // and the comparison fails; it is not skipped.
            EXPECT_EQ(viewtest::decodeQr(shot), url.toUtf8());
        }();
    }
}

TEST(QRCodeView, LevelStaysMWhereTheVersionHasRoomForMore)
{
    // Short texts leave room for level H in the smallest version; the
    // library's default would take it.
    for (const QString& text : {QStringLiteral("a"), QStringLiteral("https://wx.tolvo.example"),
                                WxQRCodeView::bindingUrl(kWxUrl, QStringLiteral("1"))}) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<qrcodegen::QrCode> code = QRCodeView::encode(text);
        // Not fatal, so the remaining texts are still tried after a failure; the if below then
        // keeps an empty optional from being dereferenced.
        EXPECT_TRUE(code);
        if (code) {
            EXPECT_EQ(code->getErrorCorrectionLevel(), qrcodegen::QrCode::Ecc::MEDIUM);
        }
    }
}

// A square one-colour BMP (its size depends on the dimensions only) with the
// given modification time.
void writeBmp(const QString& path, QColor colour, int side, const QDateTime& stamp)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path));
    // The time is set after saving, because writing the picture gives the file a new one.
    // ReadWrite keeps the contents, whereas WriteOnly would truncate the file on opening.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
}

// Pictures are loaded again on every state change: an unchanged file keeps
// the picture read before; a file written, removed or installed since shows.
TEST(PictureView, ReloadsOnlyWhatChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    // The side stays at 4, so each picture written here has the same file size and the
    // modification time is the sole thing that can reveal a change.
    const auto write = [&](QColor colour, const QDateTime& stamp) { writeBmp(path, colour, 4, stamp); };
    // Stamps are set explicitly in whole seconds, starting a minute ago. The test needs no waiting
    // and does not depend on how finely the file system stores times.
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-60);
    // One view is used for all rows, since what it does next depends on the picture it kept; the
    // rows must therefore run in this order.
    PictureView view(false);
    const struct {
        const char* step;
        std::optional<QColor> file;  // written before the load; nullopt: removed
        QDateTime stamp;
        std::optional<QColor> shown; // nullopt: hidden
    } rows[] = {
        {"first load", Qt::red, t0, Qt::red},
        {"same size and time: not read again", Qt::blue, t0, Qt::red},
        {"written since", Qt::blue, t0.addSecs(1), Qt::blue},
        {"removed", std::nullopt, {}, std::nullopt},
        {"still missing", std::nullopt, {}, std::nullopt},
        {"installed again", Qt::green, t0.addSecs(2), Qt::green},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        if (row.file)
            write(*row.file, row.stamp);
        else
            QFile::remove(path);
        // load() returns whether there is a picture to show. In the second row the file is already
        // blue but red is still expected, which shows that the file was not read again.
        EXPECT_EQ(view.load(path), row.shown.has_value());
        if (row.shown)
            EXPECT_EQ(view.image().pixelColor(0, 0), *row.shown);
        else
            EXPECT_TRUE(view.image().isNull());
    }
}

// A picture read ahead at start-up is taken by the first load of its file
// only while the file is as it was when the read began; a file written since
// is read anew, whenever the read-ahead got to it.
TEST(PictureView, PrefetchedPictureOnlyForTheUnchangedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    const auto write = [&](QColor colour, int side, const QDateTime& stamp) { writeBmp(path, colour, side, stamp); };
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QString missing = dir.filePath(QStringLiteral("missing.png"));

    write(Qt::red, 4, t0);
    PicturePrefetch prefetch;
    // The list may hold a missing file and an empty path; neither may disturb the picture read
    // ahead for the real one.
    prefetch.start({path, missing, QString()});
    PictureView unchanged(false);
    ASSERT_TRUE(unchanged.load(path, &prefetch));
    EXPECT_EQ(unchanged.image().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(PictureView(false).load(missing, &prefetch));

    // The write follows at once, so the read-ahead may reach the file before or after it. Green is
    // expected either way.
    prefetch.start({path});
    // Both side and time change, 4 to 8 and t0 to t0 + 5 seconds, so the file differs from what
    // was there when start() was called.
    write(Qt::green, 8, t0.addSecs(5));
    // A fresh view, with no earlier picture of its own, so the outcome rests on the prefetch and
    // the file alone.
    PictureView rewritten(false);
    ASSERT_TRUE(rewritten.load(path, &prefetch));
    EXPECT_EQ(rewritten.image().pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(rewritten.image().size(), QSize(8, 8));
}

TEST(QRCodeView, PictureIsDrawnWithoutSmoothing)
{
    QRCodeView view(180, WxQRCodeView::bindingUrl(kWxUrl, kDeviceId));
    ASSERT_TRUE(view.hasPicture());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* picture = view.findChild<PictureView*>();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(180, 180));

    // Fitting 10-pixel modules into 180 points with interpolation would leave
    // grey edges; nearest-neighbour keeps every pixel black or white.
    const QImage shot = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int black = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            // The mask drops the top byte, which holds no colour, so pure black is 0 and pure
            // white 0xFFFFFF.
            const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
            // Fatal, so a smoothed picture is reported once with its first grey pixel and not for
            // thousands of them.
            ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << "pixel " << x << "," << y << " is " << std::hex << p;
            black += p == 0;
        }
    // An all-white picture would pass the loop above; this makes sure that modules were drawn.
    EXPECT_GT(black, 0);
}

TEST(QRCodeView, TooLongTextShowsTheFailureWithTheCaptionBelow)
{
    // 2331 bytes is the most a level-M symbol holds.
    EXPECT_TRUE(QRCodeView::makeImage(QString(2331, u'a')));
    // One byte over the limit gives no image. The next case has just 1200 characters, but each
    // takes three bytes in UTF-8, so the limit is one of bytes and not of characters.
    EXPECT_FALSE(QRCodeView::makeImage(QString(2332, u'a')));
    EXPECT_FALSE(QRCodeView::makeImage(QString(1200, u'码'))) << "3600 UTF-8 bytes";

    MainViewConfig cfg = config();
    cfg.bindingUrl = QString(2332, u'a');
    Screen screen(false, cfg);
    auto* block = qobject_cast<WxQRCodeView*>(screen.view->contentBlock());
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->code()->hasPicture());
    auto* failure = qobject_cast<QLabel*>(block->code()->failureText());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), QStringLiteral("Failed to generate QR code"));
    EXPECT_TRUE(block->caption()->isVisible());
    // The caption's top must lie beneath the last row of the frame, so the failure text takes the
    // picture's place without moving the caption up.
    EXPECT_GT(block->caption()->mapTo(block, QPoint(0, 0)).y(), block->frame()->geometry().bottom());
    viewtest::saveShot(screen.window, QStringLiteral("state-qr-failed"));
}

// --- fonts ----------------------------------------------------------------------

TEST(MainView, EveryTextHasItsGlyphs)
{
    Screen screen;
    // Gathers the labels anew for each state, because the blocks are replaced in between.
    const auto checkAll = [&](const char* state) {
        SCOPED_TRACE(state);
        std::vector<std::pair<QString, QFont>> texts;
        // Hidden labels are passed over: what they hold is not drawn in this state.
        for (QLabel* label : screen.view->findChildren<QLabel*>())
            if (label->isVisible())
                texts.emplace_back(label->text(), label->font());
        for (const auto& [text, font] : texts) {
            SCOPED_TRACE(text.toStdString());
            // The CJK family is taken as asked, not left to a fallback.
            EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK SC"));
            const QFontMetrics metrics(font);
            // toUcs4() gives whole code points, so a character outside the basic plane is looked
            // up once and not as two surrogates, which have no glyphs.
            for (char32_t c : text.toUcs4()) {
                if (c != U'\n' && c != U' ') {
                    EXPECT_TRUE(metrics.inFontUcs4(c)) << "no glyph for U+" << std::hex << unsigned(c);
                }
            }
        }
    };
    checkAll("qr");
    screen.state.setPhase(Phase::connecting());
    // Makes the countdown label visible, so its text is checked along with the message.
    screen.state.setCloseCountdown(30);
    checkAll("message");
    // The notice comes last because once a version is announced it stays, and neither the code nor
    // a message could be checked after it.
    screen.state.setAppVersion(version(QStringLiteral("1.0.4")));
    checkAll("notice");
}

} // namespace
