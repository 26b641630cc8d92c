/*
 * These tests check what the voice step shows while the engines start, fail and start again. The
 * model's phase drives it: the VoiceStepModel turns that phase into a title, a text, a failure
 * sentence, a list of engine rows and the choice of showing downloads. Some tests set the phase
 * directly; others run a real start over a fake engine that can be held at a gate or made to fail.
 */
#include "UI/Setup/VoiceStepModel.h"

#include "SetupFixture.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using Status = AppModel::StepStatus;

// Reads a list model the way QML does, by role name, and returns each row's name and status number
// so that whole lists can be compared at once.
QList<std::pair<QString, int>> rows(QAbstractListModel *list)
{
    QList<std::pair<QString, int>> out;
    const auto roles = list->roleNames();
    const int name = roles.key("name");
    const int status = roles.key("status");
    for (int row = 0; row < list->rowCount(); ++row)
        out.append({list->index(row).data(name).toString(), list->index(row).data(status).toInt()});
    return out;
}

class SetupVoiceModelTest : public SetupFixture {};

} // namespace

TEST_F(SetupVoiceModelTest, DownloadsShowOnceReadyOrWhenAskedFor)
{
    using Kind = AppModel::PhaseKind;
    // Downloads show when the phase is Ready or the page is a preview. A preview does not hide a
    // failure: in the last row showsDownloads() and failed() are both true.
    const struct Case {
        Kind phase;
        bool preview;
        bool downloads;
    } cases[] = {
        {Kind::Ready, false, true},     {Kind::Ready, true, true},    {Kind::Idle, false, false},
        {Kind::WarmingUp, false, false}, {Kind::NoModels, false, false}, {Kind::Failed, false, false},
        {Kind::WarmingUp, true, true},  {Kind::Failed, true, true},
    };
    // One view model serves all rows, so each row also tests that it follows a change from the row
    // before.
    VoiceStepModel vm;
    vm.setModel(model.get());
    for (const Case &c : cases) {
        model->setPhase(c.phase == Kind::Failed ? AppModel::Phase::failed(u"No."_s) : AppModel::Phase{c.phase, {}});
        vm.setPreview(c.preview);
        EXPECT_EQ(vm.showsDownloads(), c.downloads) << int(c.phase) << " preview " << c.preview;
        EXPECT_EQ(vm.failed(), c.phase == Kind::Failed);
    }
}

TEST_F(SetupVoiceModelTest, FirstLaunchSaysItTakesLonger)
{
    VoiceStepModel vm;
    vm.setModel(model.get());
    EXPECT_EQ(vm.title(), u"Getting KOLU ready"_s);
    EXPECT_EQ(vm.text(), VoiceStepModel::firstLaunchText);

    startModel();
    // Puts the phase back to warming up after a start has run, which is when the shorter wording
    // applies.
    model->setPhase(AppModel::Phase::warmingUp());
    EXPECT_EQ(vm.title(), u"Waking KOLU up"_s);
    EXPECT_EQ(vm.text(), u"Loading what KOLU needs. This takes a few seconds."_s);
}

TEST_F(SetupVoiceModelTest, RowsFollowTheWarmUpInPlace)
{
    VoiceStepModel vm;
    vm.setModel(model.get());
    EXPECT_EQ(vm.steps()->rowCount(), 0);

    llm->hold = true;
    auto starting = model->start();
    ASSERT_TRUE(spinUntil([&] { return model->phaseKind() == AppModel::PhaseKind::WarmingUp; }));
    // The engines load in turn: while the Thinker is held at the gate, the two after it are still
    // pending.
    EXPECT_EQ(rows(vm.steps()), (QList<std::pair<QString, int>>{{u"Thinker"_s, int(Status::Loading)},
                                                                 {u"Listener"_s, int(Status::Pending)},
                                                                 {u"Speaker"_s, int(Status::Pending)}}));
    // Later changes come as row updates, not a new list.
    int resets = 0;
    // Connected only after the rows first appear, so filling the empty list does not count. A
    // later reset would make a view rebuild all its rows.
    QObject::connect(vm.steps(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    llm->gate.release();
    runSync(std::move(starting));
    // No Speaker pack is installed: that part falls back, shown as failed.
    EXPECT_EQ(rows(vm.steps()), (QList<std::pair<QString, int>>{{u"Thinker"_s, int(Status::Done)},
                                                                 {u"Listener"_s, int(Status::Done)},
                                                                 {u"Speaker"_s, int(Status::Failed)}}));
    EXPECT_EQ(resets, 0);
}

TEST_F(SetupVoiceModelTest, AFailedStartShowsItsSentenceAndTryAgainStartsOver)
{
    VoiceStepModel vm;
    vm.setModel(model.get());
    llm->failLoads = true;
    startModel();
    ASSERT_EQ(model->phaseKind(), AppModel::PhaseKind::Failed);
    EXPECT_TRUE(vm.failed());
    EXPECT_FALSE(vm.failure().isEmpty());
    EXPECT_EQ(vm.failure(), model->phaseText());

    llm->failLoads = false;
    // Holding the second load keeps the warm-up in place long enough to see that the old failure
    // is gone before the outcome is known.
    llm->hold = true;
    // Nothing is returned to wait on, so the test watches the phase instead.
    vm.tryAgain();
    ASSERT_TRUE(spinUntil([&] { return model->phaseKind() == AppModel::PhaseKind::WarmingUp; }));
    EXPECT_FALSE(vm.failed());
    EXPECT_TRUE(vm.failure().isEmpty());
    llm->gate.release();
    ASSERT_TRUE(spinUntil([&] { return model->phaseKind() == AppModel::PhaseKind::Ready; }));
    EXPECT_TRUE(vm.showsDownloads());
}
