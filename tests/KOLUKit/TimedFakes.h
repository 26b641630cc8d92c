#pragma once

// Engine fakes whose load() the test holds and releases, so that it can act
// while a load is in flight, and which write what they do into one journal
// shared by all engines of a test.

#include "FakeEngines.h"

#include "Concurrency/Sleep.h"
#include "KOLUKit/EngineFactory.h"

#include <QHash>
#include <QList>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace kolu::testing {

// A barrier for loads: while closed, every load that reaches it waits.
class LoadGate {
public:
    void open() { m_open = true; }
    void close() { m_open = false; }
    [[nodiscard]] bool isOpen() const { return m_open; }
    // Loads waiting at the gate now.
    [[nodiscard]] int waiting() const { return m_waiting; }

    QCoro::Task<> pass()
    {
        ++m_waiting;
        struct Leave {
            int &count;
            ~Leave() { --count; }
        } leave{m_waiting};
        // One loop turn per check: no wall-clock time is assumed.
        while (!m_open)
            co_await sleepFor(std::chrono::milliseconds(1), {});
    }

private:
    bool m_open = true;
    int m_waiting = 0;
};

// What the engines did, in order: "load <name>" when a load begins, "loaded
// <name>" or "load failed <name>" when it ends, "unload <name>".
struct EngineJournal {
    QStringList events;
    int loadingNow = 0;
    int mostLoadingAtOnce = 0;

    [[nodiscard]] qsizetype indexOf(const QString &event) const { return events.indexOf(event); }
    [[nodiscard]] qsizetype count(const QString &event) const { return events.count(event); }
};

// A fake engine of role Fake (FakeLanguageModel, FakeSpeechToText or
// FakeTextToSpeech) whose load waits at its gate and reports to the journal.
// Failures still come from the fake's loadError, after the gate.
template<typename Fake>
class TimedEngine : public Fake {
public:
    TimedEngine(QString name, std::shared_ptr<EngineJournal> journal, std::shared_ptr<LoadGate> gate = {})
        : name(std::move(name)), journal(std::move(journal)), gate(std::move(gate))
    {
    }

    QCoro::Task<> load() override
    {
        auto j = journal;
        j->events.append(QStringLiteral("load ") + name);
        ++j->loadingNow;
        j->mostLoadingAtOnce = std::max(j->mostLoadingAtOnce, j->loadingNow);
        struct Leave {
            int &count;
            ~Leave() { --count; }
        } leave{j->loadingNow};
        if (auto g = gate)
            co_await g->pass();
        try {
            co_await Fake::load();
        } catch (...) {
            j->events.append(QStringLiteral("load failed ") + name);
            throw;
        }
        j->events.append(QStringLiteral("loaded ") + name);
    }

    QCoro::Task<> unload() override
    {
        journal->events.append(QStringLiteral("unload ") + name);
        co_await Fake::unload();
    }

    const QString name;
    const std::shared_ptr<EngineJournal> journal;
    std::shared_ptr<LoadGate> gate;
};

using TimedThinker = TimedEngine<FakeLanguageModel>;
using TimedListener = TimedEngine<FakeSpeechToText>;
using TimedSpeaker = TimedEngine<FakeTextToSpeech>;

// Makes timed engines for every pack of engine name "fake", named by pack id.
// The test holds a pack's loads with gate(id), fails them with loadErrors or
// its maker with makeErrors, and finds every engine made in `made`. The
// factory's makers refer to this object, so it must outlive the factory's users.
class TimedEngines {
public:
    std::shared_ptr<EngineJournal> journal = std::make_shared<EngineJournal>();
    QHash<QString, std::exception_ptr> loadErrors; // by pack id: every load of its engines throws this
    QHash<QString, std::exception_ptr> makeErrors; // by pack id: its maker throws this
    QList<std::pair<QString, std::shared_ptr<ModelEngine>>> made; // pack id and engine, oldest first

    // The pack's gate, created closed on first use; engines made later wait at it.
    std::shared_ptr<LoadGate> gate(const QString &packID)
    {
        auto &g = m_gates[packID];
        if (!g) {
            g = std::make_shared<LoadGate>();
            g->close();
        }
        return g;
    }

    // Lets every held load go on, so that nothing stays suspended after a test.
    void openAll()
    {
        for (const auto &g : std::as_const(m_gates))
            g->open();
    }

    [[nodiscard]] EngineFactory factory()
    {
        EngineFactory f;
        f.llm.insert(QStringLiteral("fake"), [this](const ModelPack &p) { return make<TimedThinker>(p); });
        f.stt.insert(QStringLiteral("fake"), [this](const ModelPack &p) { return make<TimedListener>(p); });
        f.tts.insert(QStringLiteral("fake"), [this](const ModelPack &p) { return make<TimedSpeaker>(p); });
        return f;
    }

    // The engines made for the pack, oldest first.
    template<typename Engine>
    [[nodiscard]] QList<std::shared_ptr<Engine>> all(const QString &packID) const
    {
        QList<std::shared_ptr<Engine>> out;
        for (const auto &[id, engine] : made) {
            if (id == packID)
                out.append(std::dynamic_pointer_cast<Engine>(engine));
        }
        return out;
    }
    // The newest engine made for the pack; null when none.
    template<typename Engine>
    [[nodiscard]] std::shared_ptr<Engine> last(const QString &packID) const
    {
        const auto list = all<Engine>(packID);
        return list.isEmpty() ? nullptr : list.last();
    }

private:
    template<typename Engine>
    std::shared_ptr<Engine> make(const ModelPack &pack)
    {
        if (const auto error = makeErrors.value(pack.id()))
            std::rethrow_exception(error);
        auto engine = std::make_shared<Engine>(pack.id(), journal, m_gates.value(pack.id()));
        engine->loadError = loadErrors.value(pack.id());
        made.append({pack.id(), engine});
        return engine;
    }

    QHash<QString, std::shared_ptr<LoadGate>> m_gates;
};

} // namespace kolu::testing
