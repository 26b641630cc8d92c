#pragma once

#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "Engines/AudioClip.h"
#include "Engines/ChatMessage.h"
#include "Pipeline/Exchange.h"
#include "Pipeline/PipelineState.h"
#include "Pipeline/ResumePoint.h"
#include "Pipeline/ThinkingFiller.h"
#include "Pipeline/Turn.h"
#include "Visual/VisualExplanation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace kolu {

class AudioOutput;
class FillerCover;
class LanguageModel;
class SpeechToText;
class SpokenFailure;
class TextToSpeech;
class VisualIntentRouter;
struct ResponseFormat;

// One conversation: every question enters here and becomes a spoken or drawn
// answer. Runs at most one turn at a time; every member is main-thread only.
// Held by std::shared_ptr: a running turn keeps its pipeline alive.
class ConversationPipeline : public QObject, public std::enable_shared_from_this<ConversationPipeline> {
    Q_OBJECT

public:
    static const QString freshStartReply;
    static const QString resumedReply;
    static const QString nothingToResumeReply;
    static constexpr double silentSecondsPerWord = 0.36;

    // Without a factory every drawn answer gets a VisualExplainer.
    ConversationPipeline(std::shared_ptr<LanguageModel> llm, std::shared_ptr<SpeechToText> stt,
                         std::shared_ptr<TextToSpeech> tts, std::shared_ptr<AudioOutput> output,
                         VisualExplanationFactory makeExplainer = {});
    ~ConversationPipeline() override;

    // Observable state.
    [[nodiscard]] PipelineState state() const { return m_state; }
    [[nodiscard]] const QList<Turn> &turns() const { return m_turns; }
    [[nodiscard]] std::shared_ptr<VisualExplanation> visual() const { return m_visual; }
    [[nodiscard]] std::optional<QUuid> visualTurnID() const { return m_visualTurnID; }
    [[nodiscard]] std::shared_ptr<LanguageModel> llm() const { return m_llm; }
    [[nodiscard]] std::shared_ptr<SpeechToText> stt() const { return m_stt; }
    [[nodiscard]] std::shared_ptr<TextToSpeech> tts() const { return m_tts; }
    [[nodiscard]] std::shared_ptr<AudioOutput> output() const { return m_output; }

    // Engine replacement is not guarded against a running turn: await
    // waitForCurrentTurn() first.
    void setLlm(std::shared_ptr<LanguageModel> llm);
    void setStt(std::shared_ptr<SpeechToText> stt);
    void setTts(std::shared_ptr<TextToSpeech> tts);
    void setVisualRouter(std::shared_ptr<const VisualIntentRouter> router);
    void setThinkingFiller(std::unique_ptr<ThinkingFiller> filler);

    // Hooks, all called synchronously on the main thread.
    std::function<void(PipelineState)> onStateChange;
    std::function<void()> onNewTopic;
    std::function<void(const QString &)> onFiller;
    std::function<std::optional<ResumePoint>()> onResumeRequest;
    std::function<void(const ResumePoint &)> onResumed;

    void startListening();
    void stopListening();
    // Starts a turn that transcribes the clip and answers it.
    void handleUtterance(AudioClip clip);
    // Starts a turn that answers the trimmed text (as a drawing when visual);
    // blank text is ignored.
    void send(const QString &text, bool visual = false);
    // Barge-in: stops the running turn, the drawing and any pending filler.
    void interrupt();
    // Returns when the turn current at the call has ended; at once when none.
    QCoro::Task<> waitForCurrentTurn();
    // Starts a new topic carrying the point's answered exchanges.
    void resume(const ResumePoint &point);
    // Makes sure the filler clips exist for the current Speaker.
    QCoro::Task<> prepareThinkingFiller();

    // The exchanges offered to the memory window, oldest first.
    [[nodiscard]] Exchanges contextTurns() const;

    // The second text when the first is empty, the first when the second is,
    // else both separated by a blank line.
    [[nodiscard]] static QString joined(const QString &first, const QString &second);

Q_SIGNALS:
    void stateChanged();
    void turnsChanged();
    void visualChanged();
    void visualTurnIDChanged();
    void llmChanged();
    void sttChanged();
    void ttsChanged();

private:
    using Body = std::function<QCoro::Task<>(std::shared_ptr<ConversationPipeline>, QUuid, std::stop_token)>;
    using Opener = std::function<AsyncStream<QString>()>;

    void setState(PipelineState state);
    void startTurn(Body body);
    void startFresh();
    [[nodiscard]] bool isStale(const QUuid &token, const std::stop_token &stop) const;
    void updateTurn(qsizetype index, const std::function<void(Turn &)> &change);
    void appendTurn(Turn turn);
    void setVisual(std::shared_ptr<VisualExplanation> visual, std::optional<QUuid> turnID);
    void cancelActiveFiller(bool clear);

    static QCoro::Task<> runTurn(std::weak_ptr<ConversationPipeline> weak, QUuid token, Body body,
                                 std::stop_token stop);
    static QCoro::Task<> transcribeAndRespond(std::shared_ptr<ConversationPipeline> self, AudioClip clip,
                                              QUuid token, std::stop_token stop);
    static QCoro::Task<> respond(std::shared_ptr<ConversationPipeline> self, QString text, QUuid token,
                                 std::stop_token stop, bool visual);
    static QCoro::Task<std::optional<QString>> resumeRequested(std::shared_ptr<ConversationPipeline> self,
                                                               QString question, QString said, QUuid token,
                                                               std::stop_token stop);
    static QCoro::Task<> reply(std::shared_ptr<ConversationPipeline> self, QString said, QString sentence,
                               QUuid token, std::stop_token stop);
    static QCoro::Task<bool> respondVisually(std::shared_ptr<ConversationPipeline> self, ChatMessages messages,
                                             std::shared_ptr<LanguageModel> model, qsizetype index, QUuid token,
                                             std::stop_token stop);
    static QCoro::Task<> speakAnswer(std::shared_ptr<ConversationPipeline> self, ChatMessages messages,
                                     std::shared_ptr<LanguageModel> model, qsizetype index, QUuid token,
                                     std::stop_token stop);
    static QCoro::Task<> speak(std::shared_ptr<ConversationPipeline> self, AsyncStream<QString> sentences,
                               QUuid token, std::stop_token stop, std::shared_ptr<FillerCover> cover);
    static QCoro::Task<> speakFixed(std::shared_ptr<ConversationPipeline> self, QString text, QUuid token,
                                    std::stop_token stop);
    static QCoro::Task<> sayFailure(std::shared_ptr<ConversationPipeline> self, QString spokenMessage,
                                    QString description, qsizetype index, QUuid token, std::stop_token stop,
                                    bool keepingAnswer);
    static QCoro::Task<std::optional<AudioClip>> clip(QString text, std::shared_ptr<TextToSpeech> tts);

    // Filler side.
    std::pair<AsyncStream<QString>, std::shared_ptr<FillerCover>>
    coveredStream(ThinkingFiller::Kind kind, const QString &question, const QUuid &token, const Opener &open);
    static QCoro::Task<> forwardCovered(AsyncStream<QString> source, AsyncStream<QString>::Continuation out,
                                        std::shared_ptr<FillerCover> cover);
    static QCoro::Task<bool> sayFiller(std::weak_ptr<ConversationPipeline> weak, QString line, QUuid token,
                                       std::stop_token stop);
    static QCoro::Task<> prepareFillerClips(std::weak_ptr<ConversationPipeline> weak,
                                            std::shared_ptr<TextToSpeech> voice);
    [[nodiscard]] bool fillerVoiceIs(const std::shared_ptr<TextToSpeech> &voice) const;

    std::shared_ptr<LanguageModel> m_llm;
    std::shared_ptr<SpeechToText> m_stt;
    std::shared_ptr<TextToSpeech> m_tts;
    std::shared_ptr<AudioOutput> m_output;
    VisualExplanationFactory m_makeExplainer;

    PipelineState m_state = PipelineState::Idle;
    QList<Turn> m_turns;
    TaskHandle<> m_currentTask;
    QUuid m_currentTurnToken = QUuid::createUuid();
    qsizetype m_topicStart = 0;
    std::shared_ptr<const VisualIntentRouter> m_visualRouter;
    std::unique_ptr<ThinkingFiller> m_thinkingFiller;

    QHash<QString, AudioClip> m_fillerClips;
    std::optional<std::weak_ptr<TextToSpeech>> m_fillerVoice; // identity of the Speaker the clips belong to
    TaskHandle<> m_fillerPreparation;
    std::shared_ptr<FillerCover> m_activeFiller;
    std::optional<QUuid> m_fillerTurn;

    Exchanges m_carriedTurns;
    std::shared_ptr<VisualExplanation> m_visual;
    std::optional<QUuid> m_visualTurnID;
    QSet<QUuid> m_excludedTurnIDs;
};

} // namespace kolu
