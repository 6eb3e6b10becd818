// The box as a user meets it, on the offscreen platform: buttons and their
// answers, keys, the countdown, input boxes, the check box, notifications,
// modeless use, copy, print to PDF, sizing and placement.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plushboxes/frm_msgbox.h"
#include "plushboxes/plushbox.h"

namespace quill::plushboxes {
namespace {

using Action = std::function<void(frmMsgBox&)>;

frmMsgBox& BoxOf(iPlushbox& dialog) {
    return *qobject_cast<frmMsgBox*>(dialog.hwnd());
}

// Records the notifications and, once the box is up, runs the test's action
// on it from inside the box's own wait.
class Receiver final : public iPlushboxParent {
  public:
    std::vector<std::string> events;
    std::function<void(iPlushbox&, bool&)> onQuery;
    std::function<void(iPlushbox&, bool&)> onWillShow;
    std::function<void(iPlushbox&)> onReturned;
    Action action;
    ePlushboxReturn answerSeen = static_cast<ePlushboxReturn>(0);
    QVariant returnSeen;
    bool checkSeen = false;

    void QueryInfo(iPlushbox& dialog, bool& cancel) override {
        events.push_back("QueryInfo");
        if (onQuery) {
            onQuery(dialog, cancel);
        }
    }
    void WillShow(iPlushbox& dialog, bool& cancel) override {
        events.push_back("WillShow");
        if (onWillShow) {
            onWillShow(dialog, cancel);
        }
        if (action && !cancel) {
            frmMsgBox* box = &BoxOf(dialog);
            QTimer::singleShot(0, box, [this, box] { action(*box); });
        }
    }
    void HasReturned(iPlushbox& dialog) override {
        events.push_back("HasReturned");
        answerSeen = dialog.Info()->Answer;
        returnSeen = dialog.Info()->ReturnValue;
        checkSeen = dialog.Info()->CheckBoxValue;
        if (onReturned) {
            onReturned(dialog);
        }
    }
};

std::shared_ptr<Receiver> Acting(Action action) {
    auto receiver = std::make_shared<Receiver>();
    receiver->action = std::move(action);
    return receiver;
}

void Click(frmMsgBox& box, int index) {
    ASSERT_NE(box.Button(index), nullptr) << index;
    box.Button(index)->click();
}

QRect WorkArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

class PlushboxesDialog : public ::testing::Test {
  protected:
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(PlushboxesDialog, MessageOnlyShowsOkWithInformationIcon) {
    QStringList captions;
    bool iconShown = false;
    auto receiver = Acting([&](frmMsgBox& box) {
        for (int i = 0; i < box.ButtonCount(); ++i) {
            captions << box.Button(i)->text();
        }
        iconShown = box.findChild<QLabel*>("Picture1")->isVisible();
        Click(box, 0);
    });
    const auto result = gPlushbox::MsgBoxEx("Hello", pbInformation, "T", {}, nullptr,
                                            pbCenterCenter, {}, 0, 0, receiver);
    EXPECT_EQ(result.Value, pbOK);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(captions, QStringList{"&OK"});
    EXPECT_TRUE(iconShown);
}

TEST_F(PlushboxesDialog, EveryStandardButtonAnswers) {
    const struct {
        ePlushboxAttributes set;
        std::vector<ePlushboxReturn> answers;
    } cases[] = {
        {pbOKOnly, {pbOK}},
        {pbOKCancel, {pbOK, pbCancel}},
        {pbAbortRetryIgnore, {pbAbort, pbRetry, pbIgnore}},
        {pbYesNoCancel, {pbYes, pbNo, pbCancel}},
        {pbYesNo, {pbYes, pbNo}},
        {pbRetryCancel, {pbRetry, pbCancel}},
        {static_cast<ePlushboxAttributes>(11), {pbOK}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < static_cast<int>(c.answers.size()); ++i) {
            int count = 0;
            auto receiver = Acting([&](frmMsgBox& box) {
                count = box.ButtonCount();
                Click(box, i);
            });
            const auto result = gPlushbox::MsgBoxEx("Pick", c.set, "Buttons", {}, nullptr,
                                                    pbCenterCenter, {}, 0, 0, receiver);
            EXPECT_EQ(result.Value, c.answers[static_cast<std::size_t>(i)])
                << "set " << c.set << " button " << i;
            EXPECT_EQ(count, static_cast<int>(c.answers.size()));
        }
    }
}

TEST_F(PlushboxesDialog, CustomCaptionsAnswerByCaption) {
    const QVariant buttons = QVariantList{"&Save", "&Yes", "&Later"};
    const ePlushboxReturn expected[] = {pbButton1, pbYes, pbButton3};
    for (int i = 0; i < 3; ++i) {
        auto receiver = Acting([i](frmMsgBox& box) { Click(box, i); });
        const auto result = gPlushbox::MsgBoxEx("Custom", pbQuestion, "C", {}, nullptr,
                                                pbCenterCenter, buttons, 0, 0, receiver);
        EXPECT_EQ(result.Value, expected[i]) << i;
    }
}

TEST_F(PlushboxesDialog, EnterAndEscapeUseDefaultAndCancelButtons) {
    const auto attributes = pbYesNoCancel + pbDefaultButton2 + pbCancelButton3;
    for (const auto& [key, expected] :
         {std::pair{Qt::Key_Return, pbNo}, std::pair{Qt::Key_Escape, pbCancel}}) {
        auto receiver = Acting([key = key](frmMsgBox& box) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &box, key);
        });
        const auto result = gPlushbox::MsgBoxEx("Keys", attributes, "K", {}, nullptr,
                                                pbCenterCenter, {}, 0, 0, receiver);
        EXPECT_EQ(result.Value, expected) << key;
    }

    // Without a cancel button Escape does nothing; the box waits for a button.
    bool stillVisible = false;
    auto receiver = Acting([&](frmMsgBox& box) {
        QTest::keyClick(&box, Qt::Key_Escape);
        stillVisible = box.isVisible();
        Click(box, 1);
    });
    const auto result = gPlushbox::MsgBoxEx("No cancel", pbYesNoCancel, "K", {}, nullptr,
                                            pbCenterCenter, {}, 0, 0, receiver);
    EXPECT_TRUE(stillVisible);
    EXPECT_EQ(result.Value, pbNo);
}

TEST_F(PlushboxesDialog, LetterKeysPressTheOnlyMatchingButton) {
    bool afterA = false;
    auto receiver = Acting([&](frmMsgBox& box) {
        QTest::keyClick(&box, Qt::Key_A);  // "&Apply" and "&Abort": ambiguous
        afterA = box.isVisible();
        QTest::keyClick(box.Button(0), Qt::Key_R);  // "&Retry" only
    });
    const auto result =
        gPlushbox::MsgBoxEx("Letters", pbOKOnly, "L", {}, nullptr, pbCenterCenter,
                            QStringList{"&Apply", "&Abort", "&Retry"}, 0, 0, receiver);
    EXPECT_TRUE(afterA);
    EXPECT_EQ(result.Value, pbRetry);

    // In an input box letters are typed, never access keys.
    auto typing = Acting([](frmMsgBox& box) {
        auto* input = box.findChild<QLineEdit*>("txtInput");
        QTest::keyClicks(input, "ro");
        Click(box, 0);
    });
    const auto text =
        gPlushbox::InputBoxEx("Type", pbQuestion, "I", "", {}, nullptr, pbCenterCenter,
                              QStringList{"&OK", "&Retry"}, 0, 0, typing);
    EXPECT_EQ(text.Value, QStringLiteral("ro"));
}

TEST_F(PlushboxesDialog, CountdownShowsSecondsAndAnswersItself) {
    QStringList seen;
    QTimer poll;
    auto receiver = Acting([&](frmMsgBox& box) {
        auto* label = box.findChild<QLabel*>("lblAutoAnswer");
        seen << label->text();
        QObject::connect(&poll, &QTimer::timeout, [&seen, label] {
            if (label->isVisible() && seen.last() != label->text()) {
                seen << label->text();
            }
        });
        poll.start(50);
    });
    QElapsedTimer clock;
    clock.start();
    const auto result = gPlushbox::MsgBoxEx("Closing soon", pbInformation, "Timer", {}, nullptr,
                                            pbCenterCenter, {}, 2, 0, receiver);
    poll.stop();
    EXPECT_EQ(result.Value, pbAutoAnswer);
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_EQ(seen, (QStringList{"This message will close in 2 seconds.",
                                 "This message will close in 1 second."}));
    EXPECT_EQ(receiver->answerSeen, pbAutoAnswer);
}

TEST_F(PlushboxesDialog, HiddenCountdownStillAnswersAndInputGoesNull) {
    bool labelVisible = true;
    auto receiver = Acting([&](frmMsgBox& box) {
        labelVisible = box.findChild<QLabel*>("lblAutoAnswer")->isVisible();
    });
    const auto text =
        gPlushbox::InputBoxEx("Quiet", pbQuestion + pbHideTimeOutCountdown, "T", "default", {},
                              nullptr, pbCenterCenter, {}, 1, 0, receiver);
    EXPECT_FALSE(labelVisible);
    EXPECT_EQ(receiver->answerSeen, pbAutoAnswer);
    EXPECT_FALSE(receiver->returnSeen.isValid());
    EXPECT_EQ(text.Value, QString());
    EXPECT_TRUE(text.ok());
}

TEST_F(PlushboxesDialog, TypingOrDoubleClickHaltsTheCountdown) {
    // Two modeless boxes share one wait past their time-outs.
    std::shared_ptr<iPlushbox> typed;
    std::shared_ptr<iPlushbox> clicked;
    auto keepTyped = std::make_shared<Receiver>();
    keepTyped->onWillShow = [&](iPlushbox& d, bool&) { typed = d.shared_from_this(); };
    auto keepClicked = std::make_shared<Receiver>();
    keepClicked->onWillShow = [&](iPlushbox& d, bool&) { clicked = d.shared_from_this(); };
    gPlushbox::InputBoxEx("Typed", pbQuestion, "T", "x", {}, nullptr, pbCenterCenter, {}, 1, 0,
                          keepTyped, true);
    gPlushbox::MsgBoxEx("Clicked", pbInformation, "C", {}, nullptr, pbCenterCenter, {}, 1, 0,
                        keepClicked, true);
    ASSERT_TRUE(typed && clicked);
    frmMsgBox& typedBox = BoxOf(*typed);
    frmMsgBox& clickedBox = BoxOf(*clicked);
    QTest::keyClicks(typedBox.findChild<QLineEdit*>("txtInput"), "abc");
    auto* label = clickedBox.findChild<QLabel*>("lblAutoAnswer");
    QTest::mouseDClick(label, Qt::LeftButton);
    EXPECT_FALSE(label->isVisible());

    QTest::qWait(1600);
    EXPECT_TRUE(typedBox.isVisible());
    EXPECT_TRUE(clickedBox.isVisible());
    EXPECT_EQ(typed->Info()->Answer, pbAnswerPending);

    Click(typedBox, 0);
    EXPECT_EQ(typed->Info()->Answer, pbOK);
    EXPECT_EQ(typed->Info()->ReturnValue.toString(), QStringLiteral("abc"));
    Click(clickedBox, 0);
    EXPECT_EQ(clicked->Info()->Answer, pbOK);
}

TEST_F(PlushboxesDialog, InputBoxAnswers) {
    // OK gives the text, shown with the default selected.
    QString shown;
    bool selected = false;
    auto ok = Acting([&](frmMsgBox& box) {
        auto* input = box.findChild<QLineEdit*>("txtInput");
        shown = input->text();
        selected = input->selectedText() == input->text();
        Click(box, 0);
    });
    auto result = gPlushbox::InputBoxEx("Name?", pbQuestion + pbOKCancel, "In", "Jane", {}, nullptr,
                                        pbCenterCenter, {}, 0, 0, ok);
    EXPECT_EQ(result.Value, QStringLiteral("Jane"));
    EXPECT_EQ(shown, QStringLiteral("Jane"));
    EXPECT_TRUE(selected);

    // Cancel gives the empty text, or error 20001 when asked for.
    for (const bool raise : {false, true}) {
        auto cancel = Acting([](frmMsgBox& box) { Click(box, 1); });
        const auto attributes = pbQuestion + pbOKCancel + (raise ? pbCancelRaiseError : pbOKOnly);
        result = gPlushbox::InputBoxEx("Name?", attributes, "In", "Jane", {}, nullptr,
                                       pbCenterCenter, {}, 0, 0, cancel);
        EXPECT_EQ(result.Value, QString());
        EXPECT_FALSE(cancel->returnSeen.isValid());
        EXPECT_EQ(result.Error.Number, raise ? kErrUserPressedCancel : 0);
        EXPECT_EQ(result.Error.Description,
                  raise ? QStringLiteral("User pressed cancel.") : QString());
    }
    auto cancel = Acting([](frmMsgBox& box) { Click(box, 1); });
    const auto message = gPlushbox::MsgBoxEx("Sure?", pbOKCancel + pbCancelRaiseError, "M", {},
                                             nullptr, pbCenterCenter, {}, 0, 0, cancel);
    EXPECT_EQ(message.Value, pbCancel);
    EXPECT_EQ(message.Error.Number, kErrUserPressedCancel);
}

TEST_F(PlushboxesDialog, DisallowBlankInputGatesTheFirstButton) {
    std::vector<bool> enabled;
    auto receiver = Acting([&](frmMsgBox& box) {
        auto* input = box.findChild<QLineEdit*>("txtInput");
        enabled.push_back(box.Button(0)->isEnabled());
        QTest::keyClick(input, Qt::Key_Z);
        enabled.push_back(box.Button(0)->isEnabled());
        QTest::keyClick(input, Qt::Key_Backspace);
        enabled.push_back(box.Button(0)->isEnabled());
        QTest::keyClick(input, Qt::Key_Q);
        Click(box, 0);
    });
    const auto result = gPlushbox::InputBoxEx("Code", pbQuestion + pbDisallowBlankInput, "In", "",
                                              {}, nullptr, pbCenterCenter, {}, 0, 0, receiver);
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(result.Value, QStringLiteral("q"));
}

TEST_F(PlushboxesDialog, CheckBoxValueComesBack) {
    QString caption;
    bool checkedOnEntry = false;
    auto receiver = Acting([&](frmMsgBox& box) {
        auto* chk = box.findChild<QCheckBox*>("chk");
        caption = chk->isVisible() ? chk->text() : QString();
        checkedOnEntry = chk->isChecked();
        chk->click();
        Click(box, 0);
    });
    receiver->onQuery = [](iPlushbox& d, bool&) {
        d.Info()->CheckBoxStatement = "Do not ask again";
        d.Info()->CheckBoxValue = true;
    };
    gPlushbox::MsgBoxEx("Check", pbInformation, "C", {}, nullptr, pbCenterCenter, {}, 0, 0,
                        receiver);
    EXPECT_EQ(caption, QStringLiteral("Do not ask again"));
    EXPECT_TRUE(checkedOnEntry);
    EXPECT_FALSE(receiver->checkSeen);

    // Without a statement the hidden box reports false, whatever came in.
    auto plain = Acting([](frmMsgBox& box) { Click(box, 0); });
    plain->onQuery = [](iPlushbox& d, bool&) { d.Info()->CheckBoxValue = true; };
    gPlushbox::MsgBoxEx("Check", pbInformation, "C", {}, nullptr, pbCenterCenter, {}, 0, 0, plain);
    EXPECT_FALSE(plain->checkSeen);
}

TEST_F(PlushboxesDialog, NotificationsCancelAndTheirErrorsAreIgnored) {
    // QueryInfo cancels: nothing appears, the answer is 0.
    auto query = std::make_shared<Receiver>();
    query->onQuery = [](iPlushbox&, bool& cancel) { cancel = true; };
    auto result = gPlushbox::MsgBoxEx("Never", pbInformation, "N", {}, nullptr, pbCenterCenter, {},
                                      0, 0, query);
    EXPECT_EQ(result.Value, 0);
    EXPECT_EQ(query->events, std::vector<std::string>{"QueryInfo"});
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<frmMsgBox*>(w) && w->isVisible());
    }

    // WillShow cancels after layout: still nothing shown, no HasReturned.
    auto will = std::make_shared<Receiver>();
    QSize laidOut;
    will->onWillShow = [&](iPlushbox& d, bool& cancel) {
        laidOut = d.hwnd()->size();
        cancel = true;
    };
    result = gPlushbox::MsgBoxEx("Never", pbInformation, "N", {}, nullptr, pbCenterCenter, {}, 0, 0,
                                 will);
    EXPECT_EQ(result.Value, 0);
    EXPECT_EQ(will->events, (std::vector<std::string>{"QueryInfo", "WillShow"}));
    EXPECT_GE(laidOut.width(), 220);

    // A receiver that throws does not stop the box.
    auto throwing = Acting([](frmMsgBox& box) { Click(box, 0); });
    throwing->onQuery = [](iPlushbox&, bool&) { throw std::runtime_error("caller fault"); };
    throwing->onReturned = [](iPlushbox&) { throw 42; };
    result = gPlushbox::MsgBoxEx("Goes on", pbInformation, "N", {}, nullptr, pbCenterCenter, {}, 0,
                                 0, throwing);
    EXPECT_EQ(result.Value, pbOK);
    EXPECT_EQ(throwing->events, (std::vector<std::string>{"QueryInfo", "WillShow", "HasReturned"}));
}

TEST_F(PlushboxesDialog, ModelessBoxAnswersLater) {
    auto receiver = std::make_shared<Receiver>();
    std::weak_ptr<iPlushbox> weak;
    receiver->onWillShow = [&](iPlushbox& d, bool&) { weak = d.weak_from_this(); };
    const auto result = gPlushbox::MsgBoxEx("Later", pbYesNo, "M", {}, nullptr, pbCenterCenter, {},
                                            0, 7, receiver, true);
    EXPECT_EQ(result.Value, pbAnswerPending);
    EXPECT_EQ(receiver->events, (std::vector<std::string>{"QueryInfo", "WillShow"}));
    auto dialog = weak.lock();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->hwnd()->isVisible());
    EXPECT_TRUE(dialog->ReActivate());
    EXPECT_EQ(dialog->Info()->Tag, 7);
    EXPECT_EQ(dialog->Info()->Answer, pbAnswerPending);

    Click(BoxOf(*dialog), 1);
    EXPECT_EQ(receiver->events, (std::vector<std::string>{"QueryInfo", "WillShow", "HasReturned"}));
    EXPECT_EQ(receiver->answerSeen, pbNo);
    EXPECT_FALSE(dialog->hwnd()->isVisible());
    EXPECT_FALSE(dialog->ReActivate());

    // Once answered the library lets go; the caller's reference keeps it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(weak.expired());
    dialog.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(weak.expired());
}

TEST_F(PlushboxesDialog, SubstituteDialogIsShownInstead) {
    class Substitute final : public iPlushbox {
      public:
        int shows = 0;
        bool sawInput = false;
        PlushboxResult<ePlushboxReturn> Show() override {
            ++shows;
            sawInput = info_->InputBox;
            info_->Answer = pbRetry;
            info_->ReturnValue = QStringLiteral("from substitute");
            return {info_->Answer, {}};
        }
        std::shared_ptr<cPlushboxGUI> GUI() const override { return nullptr; }
        std::shared_ptr<cPlushboxInfo> Info() const override { return info_; }
        void Info(std::shared_ptr<cPlushboxInfo> v) override { info_ = std::move(v); }
        QWidget* hwnd() const override { return nullptr; }
        QWidget* RichWnd() const override { return nullptr; }
        std::int32_t RichRequestHeight() const override { return 0; }
        bool ReActivate() override { return false; }

      private:
        std::shared_ptr<cPlushboxInfo> info_;
    };
    auto substitute = std::make_shared<Substitute>();
    const auto answer = gPlushbox::MsgBoxEx("S", pbInformation, "S", {}, nullptr, pbCenterCenter,
                                            {}, 0, 0, nullptr, false, substitute);
    EXPECT_EQ(answer.Value, pbRetry);
    EXPECT_FALSE(substitute->sawInput);
    EXPECT_EQ(substitute->Info()->Message, QStringLiteral("S"));
    const auto text = gPlushbox::InputBoxEx("S", pbQuestion, "S", "d", {}, nullptr, pbCenterCenter,
                                            {}, 0, 0, nullptr, false, substitute);
    EXPECT_EQ(text.Value, QStringLiteral("from substitute"));
    EXPECT_TRUE(substitute->sawInput);
    EXPECT_EQ(substitute->shows, 2);
}

TEST_F(PlushboxesDialog, CopyPutsTheWholeMessageOnTheClipboard) {
    const QString rtf = QStringLiteral("{\\rtf1 Hello {\\b bold} world}");
    QStringList menu;
    auto receiver = Acting([&](frmMsgBox& box) {
        for (QAction* a : box.ContextMenu()->actions()) {
            menu << a->text();
        }
        box.CopyMessage();
        Click(box, 0);
    });
    gPlushbox::MsgBoxEx(rtf, pbInformation, "Copy", {}, nullptr, pbCenterCenter, {}, 0, 0,
                        receiver);
    EXPECT_EQ(menu, (QStringList{"&Copy Message", "&Print Message"}));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QStringLiteral("Hello bold world"));
    EXPECT_TRUE(data->hasHtml());
    EXPECT_EQ(QString::fromUtf8(data->data("text/rtf")), rtf);
}

TEST_F(PlushboxesDialog, PrintToPdfAddsTheHeaderOnlyThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath("message.pdf");
    bool printed = false;
    QString shownAfter;
    auto receiver = Acting([&](frmMsgBox& box) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printed = box.PrintMessage(printer);
        shownAfter = box.findChild<QTextEdit*>("txtMessage")->toPlainText();
        Click(box, 0);
    });
    gPlushbox::MsgBoxEx("{\\rtf1\\qc Printed {\\i message} text\\par second line}", pbInformation,
                        "Print Title", {}, nullptr, pbCenterCenter, {}, 0, 0, receiver);
    ASSERT_TRUE(printed);
    EXPECT_EQ(shownAfter, QStringLiteral("Printed message text\nsecond line"));

    QProcess pdftotext;
    pdftotext.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    // The text tool turns runs of spaces into one.
    EXPECT_TRUE(text.contains(QRegularExpression("Title:\\s+Print Title"))) << text.toStdString();
    EXPECT_TRUE(text.contains(
        QRegularExpression("Printed:\\s+\\d{1,2}/\\d{1,2}/\\d\\d \\d{1,2}:\\d\\d (AM|PM)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Printed message text")) << text.toStdString();
    EXPECT_TRUE(text.contains("second line")) << text.toStdString();
    EXPECT_LT(text.indexOf("Title:"), text.indexOf("Printed message text"));
}

TEST_F(PlushboxesDialog, SizesFollowTheMessage) {
    struct Measured {
        QSize size;
        QRect message;
        int requested = 0;
    };
    auto measure = [](const QString& message, const QVariant& buttons = {}) {
        Measured m;
        auto receiver = Acting([&m](frmMsgBox& box) {
            m.size = box.size();
            m.message = box.findChild<QTextEdit*>("txtMessage")->geometry();
            m.requested = box.RichRequestHeight();
            Click(box, 0);
        });
        gPlushbox::MsgBoxEx(message, pbInformation, "Size", {}, nullptr, pbCenterCenter, buttons, 0,
                            0, receiver);
        return m;
    };
    const QRect work = WorkArea();

    const Measured word = measure("Hi");
    EXPECT_EQ(word.size.width(), 220);
    EXPECT_GE(word.size.height(), 100);
    EXPECT_EQ(word.message.left(), 50);  // beside the icon
    EXPECT_EQ(word.message.top(), 24);

    const Measured six = measure("Hi", QStringList{"1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(six.size.width(), 659);

    QString sentence;
    for (int i = 0; i < 60; ++i) {
        sentence += QStringLiteral("word%1 ").arg(i);
    }
    const Measured longer = measure(sentence);
    EXPECT_GT(longer.size.width(), 220);
    EXPECT_LT(longer.size.width(), work.width());
    EXPECT_LT(longer.size.height(), work.height());
    EXPECT_EQ(longer.size.height(), longer.message.height() + 82);
    EXPECT_GT(longer.requested, 0);

    QString huge;
    for (int i = 0; i < 4000; ++i) {
        huge += QStringLiteral("word%1 ").arg(i);
    }
    const Measured veryLong = measure(huge);
    EXPECT_LE(veryLong.size.width(), work.width());
    EXPECT_EQ(veryLong.size.height(), work.height());
    EXPECT_EQ(veryLong.message.height(), work.height() - 82);

    // Many lines cut to the work area: the scroll bar gets room of its own,
    // so no line wraps that fitted at the width the message was measured at.
    QString lines;
    for (int i = 0; i < 400; ++i) {
        lines += QStringLiteral("Line %1 of a message that keeps going and going.\n").arg(i);
    }
    int wrapped = -1;
    auto receiver = Acting([&wrapped](frmMsgBox& box) {
        const QTextDocument* doc = box.findChild<QTextEdit*>("txtMessage")->document();
        wrapped = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            doc->documentLayout()->blockBoundingRect(block);  // lays the block out
            wrapped += block.layout()->lineCount() > 1 ? 1 : 0;
        }
        Click(box, 0);
    });
    gPlushbox::MsgBoxEx(lines, pbInformation, "Lines", {}, nullptr, pbCenterCenter, {}, 0, 0,
                        receiver);
    EXPECT_EQ(wrapped, 0);
}

TEST_F(PlushboxesDialog, LongMessageScrollsWithKeysAndWheel) {
    QString huge;
    for (int i = 0; i < 4000; ++i) {
        huge += QStringLiteral("line%1\n").arg(i);
    }
    std::vector<int> values;
    auto receiver = Acting([&](frmMsgBox& box) {
        QScrollBar* bar = box.findChild<QTextEdit*>("txtMessage")->verticalScrollBar();
        QWidget* focus = box.Button(0);
        values.push_back(bar->value());
        QTest::keyClick(focus, Qt::Key_PageDown);
        values.push_back(bar->value());
        QTest::keyClick(focus, Qt::Key_End);
        values.push_back(bar->value());
        QTest::keyClick(focus, Qt::Key_Up);
        values.push_back(bar->value());
        QTest::keyClick(focus, Qt::Key_Home);
        values.push_back(bar->value());
        QWheelEvent wheel(QPointF(5, 5), box.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&box, &wheel);
        values.push_back(bar->value());
        EXPECT_EQ(bar->maximum(), values[2]);
        Click(box, 0);
    });
    gPlushbox::MsgBoxEx(huge, pbInformation, "Scroll", {}, nullptr, pbCenterCenter, {}, 0, 0,
                        receiver);
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[0], 0);
    EXPECT_GT(values[1], 0);
    EXPECT_GT(values[2], values[1]);
    EXPECT_LT(values[3], values[2]);
    EXPECT_EQ(values[4], 0);
    EXPECT_GT(values[5], 0);
}

TEST_F(PlushboxesDialog, PlacedAgainstItsParentInsideTheWorkArea) {
    const QRect work = WorkArea();
    QWidget parent;
    parent.setGeometry(work.right() - 150, work.bottom() - 120, 140, 110);
    parent.show();
    QRect box;
    auto receiver = Acting([&](frmMsgBox& b) {
        box = b.frameGeometry();
        Click(b, 0);
    });
    gPlushbox::MsgBoxEx("Corner", pbInformation, "P", {}, &parent, pbRightBelow, {}, 0, 0,
                        receiver);
    EXPECT_EQ(box.right(), work.right());
    EXPECT_EQ(box.bottom(), work.bottom());

    auto centred = Acting([&](frmMsgBox& b) {
        box = b.frameGeometry();
        Click(b, 0);
    });
    gPlushbox::MsgBoxEx("Centre", pbInformation, "P", {}, nullptr, pbCenterCenter, {}, 0, 0,
                        centred);
    EXPECT_LE(std::abs(box.center().x() - work.center().x()), 1);
    EXPECT_LE(std::abs(box.center().y() - work.center().y()), 1);
}

TEST_F(PlushboxesDialog, DragsByItsBodyUnlessForbidden) {
    for (const bool forbidden : {false, true}) {
        QPoint before;
        QPoint after;
        auto receiver = Acting([&](frmMsgBox& box) {
            before = box.pos();
            const QPointF local(3, box.height() - 5);
            const QPointF global = box.mapToGlobal(local);
            QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&box, &press);
            QMouseEvent move(QEvent::MouseMove, local + QPointF(30, 20), global + QPointF(30, 20),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&box, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(30, 20),
                                global + QPointF(30, 20), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(&box, &release);
            after = box.pos();
            Click(box, 0);
        });
        gPlushbox::MsgBoxEx("Drag", forbidden ? pbDisallowMove : pbInformation, "D", {}, nullptr,
                            pbCenterCenter, {}, 0, 0, receiver);
        EXPECT_EQ(after - before, forbidden ? QPoint(0, 0) : QPoint(30, 20)) << forbidden;
    }
}

TEST_F(PlushboxesDialog, RightClickOnTheMessageOpensTheMenu) {
    bool menuShown = false;
    auto receiver = Acting([&](frmMsgBox& box) {
        QWidget* viewport = box.findChild<QTextEdit*>("txtMessage")->viewport();
        QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
        menuShown = box.ContextMenu()->isVisible();
        box.ContextMenu()->hide();
        Click(box, 0);
    });
    gPlushbox::MsgBoxEx("Menu", pbInformation, "R", {}, nullptr, pbCenterCenter, {}, 0, 0,
                        receiver);
    EXPECT_TRUE(menuShown);
}

TEST_F(PlushboxesDialog, LookDefaultsAndTheirCopies) {
    const auto defaults = gPlushbox::PlushboxGUIDefaults();
    EXPECT_EQ(defaults->GradientType, pbNoGradient);
    EXPECT_EQ(defaults->ButtonDrawStyle, pbw95);
    EXPECT_TRUE(defaults->ShowFocusRect);
    EXPECT_TRUE(defaults->ShowDivider);
    EXPECT_EQ(defaults->BackColor, kSystemButtonFace);
    ASSERT_TRUE(defaults->ButtonFont);
    EXPECT_EQ(defaults->ButtonFont->family(), QStringLiteral("Ariel"));

    const auto copy = defaults->Clone();
    EXPECT_EQ(copy->ButtonFont, defaults->ButtonFont);  // the same font object
    EXPECT_EQ(copy->InputFont, defaults->InputFont);
    copy->ShowDivider = false;
    EXPECT_TRUE(defaults->ShowDivider);

    // Changes to the defaults reach boxes created afterwards, with the box's own
    // copy handed to its buttons.
    const auto saved = defaults->Clone();
    defaults->FontStyle = pbBoldItalic;
    defaults->ShowDivider = false;
    defaults->CaptionEffect = pbSunken;
    defaults->BackColor = ColorFromRgb(10, 20, 30);
    QColor back;
    bool bold = false;
    bool italic = false;
    bool divider = true;
    int captionStyle = -1;
    auto receiver = Acting([&](frmMsgBox& box) {
        bold = box.Button(0)->font().bold();
        italic = box.Button(0)->font().italic();
        captionStyle = box.Button(0)->property("CaptionStyle").toInt();
        divider = box.findChild<QFrame*>("fra1")->isVisible();
        back = box.palette().color(QPalette::Window);
        Click(box, 0);
    });
    receiver->onQuery = [&](iPlushbox& d, bool&) {
        defaults->FontStyle = pbPlainStyle;  // too late for this box
        EXPECT_EQ(d.GUI()->FontStyle, pbBoldItalic);
    };
    gPlushbox::MsgBoxEx("Look", pbInformation, "G", {}, nullptr, pbCenterCenter, {}, 0, 0,
                        receiver);
    *defaults = *saved;
    EXPECT_TRUE(bold);
    EXPECT_TRUE(italic);
    EXPECT_FALSE(divider);
    EXPECT_EQ(captionStyle, pbSunken);
    EXPECT_EQ(back, QColor(10, 20, 30));
}

TEST_F(PlushboxesDialog, IconFromTheCallerOrTheAttributes) {
    struct Seen {
        bool shown = false;
        int messageLeft = 0;
    };
    auto look = [](ePlushboxAttributes attributes, const QIcon& icon) {
        Seen seen;
        auto receiver = Acting([&seen](frmMsgBox& box) {
            auto* picture = box.findChild<QLabel*>("Picture1");
            seen.shown = picture->isVisible() && !picture->pixmap().isNull();
            seen.messageLeft = box.findChild<QTextEdit*>("txtMessage")->x();
            Click(box, 0);
        });
        gPlushbox::MsgBoxEx("Icon", attributes, "I", icon, nullptr, pbCenterCenter, {}, 0, 0,
                            receiver);
        return seen;
    };
    const Seen none = look(pbOKOnly, {});
    EXPECT_FALSE(none.shown);
    EXPECT_EQ(none.messageLeft, 15);
    const Seen stock = look(pbExclamation, {});
    EXPECT_TRUE(stock.shown);
    EXPECT_EQ(stock.messageLeft, 50);
    QPixmap red(32, 32);
    red.fill(Qt::red);
    const Seen own = look(pbOKOnly, QIcon(red));
    EXPECT_TRUE(own.shown);
    EXPECT_EQ(own.messageLeft, 50);
}

TEST_F(PlushboxesDialog, CaptionIsTheTitle) {
    QString title;
    auto receiver = Acting([&](frmMsgBox& box) {
        box.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box, 2000));
        title = box.windowTitle();
        Click(box, 0);
    });
    gPlushbox::MsgBoxEx("Caption", pbInformation, "Store 42 - Notice", {}, nullptr, pbCenterCenter,
                        {}, 0, 0, receiver);
    EXPECT_EQ(title, QStringLiteral("Store 42 - Notice"));
}

}  // namespace
}  // namespace quill::plushboxes
