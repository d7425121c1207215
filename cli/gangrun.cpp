/*
 * Runs one command's targets side by side in a single event loop and merges what they report into
 * one reporter. The constructor builds a TargetRun per port choice with this object as its event
 * receiver, and start() hands them the files and sets them going; after that the targets drive the
 * code through the callbacks. Questions from different targets share one queue, so that the person
 * is asked one at a time. When no target is left running, the summary is told and finished() is
 * queued with the exit code of the whole gang.
 */
#include "gangrun.h"

namespace {

constexpr int ProgressTickMs = 200;

} // namespace

GangRun::GangRun(const Setup& setup, Clock& clock, Reporter& reporter, QuestionAsker* asker,
                 QObject* parent)
    : QObject(parent), m_setup(setup), m_reporter(reporter), m_asker(asker) {
    // The order of the ports becomes the order of the targets, and callers that index targets rely
    // on it. Each target sits behind its own pointer, so its address holds while the vector grows;
    // the question queue keeps raw pointers to targets.
    for (const PortChoice& port : setup.ports) {
        m_targets.push_back(
            std::make_unique<TargetRun>(port, setup.settings, setup.programFolder, clock, *this));
        if (setup.baudRate)
            m_targets.back()->setBaudRate(*setup.baudRate);
        if (setup.reset)
            m_targets.back()->setReset(*setup.reset, setup.resetMilliseconds);
        m_targets.back()->setForce(setup.force);
    }
    m_tick.setInterval(ProgressTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { m_reporter.tick(); });
}

GangRun::~GangRun() {
    // The asker still holds a callback that captures this object and one of its targets, so it is
    // withdrawn before both are gone.
    if (m_asking && m_asker)
        m_asker->withdraw();
}

void GangRun::start() {
    m_tick.start();
    // Every target sends the same reading of the files; one that cannot be
    // read is left to each target's own reading, which reports why.
    if (!m_targets.empty()) {
        // The first target can speak for all of them, since each was built from the same settings.
        QList<FirmwareImage> images;
        for (const QString& path : m_targets.front()->chosenFiles()) {
            QString error;
            if (auto image = readFirmwareImage(path, &error))
                images.append(*image);
        }
        for (const auto& target : m_targets)
            target->setFilesRead(images);
    }
    // A target may end inside its start (a file that cannot be opened is
    // found before the port is touched); the others still start.
    for (const auto& target : m_targets)
        target->start(m_setup.wait);
}

void GangRun::interrupt() {
    // Counted before any target is told: a question raised while the targets are being cancelled
    // then gets Abort at once instead of joining the queue.
    ++m_interrupts;
    if (m_interrupts == 1) {
        m_reporter.note(QStringLiteral("Cancelling; press Ctrl+C again to stop at once."));
        // Nobody wants the answers to the questions any more.
        if (m_asking && m_asker)
            m_asker->withdraw();
        m_asking = false;
        // The queue is emptied before anyone is answered, because an answer can lead back into
        // this object; the loop below walks a list that no callback can change.
        const auto questions = std::exchange(m_questions, {});
        for (const auto& target : m_targets)
            target->cancel();
        for (const auto& [target, text] : questions)
            target->answer(LineAnswer::Abort);
        return;
    }
    for (const auto& target : m_targets)
        target->abandon();
}

// A target still running counts as Cancelled, so a gang asked too early does not pass for a
// success.
ExitCode GangRun::exitCode() const {
    ExitCode code = ExitCode::Success;
    for (const auto& target : m_targets)
        code = worse(code, target->finished() ? target->result().code : ExitCode::Cancelled);
    return code;
}

QList<TargetResult> GangRun::results() const {
    QList<TargetResult> results;
    for (const auto& target : m_targets)
        if (target->finished())
            results << target->result();
    return results;
}

void GangRun::phaseChanged(TargetRun& target, const QString& text) {
    m_reporter.phase(target.name(), text);
    emit targetPhase(target.name(), text);
}

void GangRun::questionAsked(TargetRun& target, const LineQuestion& question) {
    m_reporter.asked(target.name(), question);
    const bool ask = m_setup.policy == ErrorPolicy::Ask && m_asker && m_interrupts == 0;
    if (!ask) {
        target.answer(m_interrupts > 0 ? LineAnswer::Abort
                                       : policyAnswer(m_setup.policy, question.round));
        return;
    }
    // A question stays at the head of the queue while it is being asked. That is why m_asking, and
    // not an empty queue, decides whether to prompt now.
    m_questions.append({&target, question.text});
    if (!m_asking)
        askNext();
}

void GangRun::questionAnswered(TargetRun& target, const LineQuestion& question, LineAnswer answer) {
    m_reporter.answered(target.name(), question, lineAnswerName(answer));
}

void GangRun::lineProgress(TargetRun&, const ProgressFigures& figures) {
    m_reporter.progress(figures);
}

void GangRun::linesDone(TargetRun&, const ProgressFigures& figures) {
    m_reporter.progress(figures, Reporter::Final);
}

// Each target reads the files itself; a damaged one is told once.
void GangRun::fileFault(TargetRun&, const QString& path, const FirmwareFacts& facts, bool refused) {
    // With three targets sending the same damaged file this is called up to three times, and only
    // the first call reaches the reporter.
    if (m_faultsTold.contains(path))
        return;
    m_faultsTold.append(path);
    m_reporter.fileFault(path, facts.check, refused);
}

void GangRun::askNext() {
    if (m_questions.isEmpty())
        return;
    m_asking = true;
    const auto [target, text] = m_questions.first();
    m_reporter.prompt(target->name(), text);
    m_asker->ask([this, target](LineAnswer answer) {
        m_asking = false;
        m_questions.removeFirst();
        target->answer(answer);
        askNext();
    });
}

void GangRun::targetEnded(TargetRun& target) {
    // Each outcome is told as it comes, the summary just once: with three targets, the call that
    // finds the other two finished is the one that gets past the loop.
    m_reporter.outcome(target.result());
    for (const auto& each : m_targets)
        if (!each->finished())
            return;
    m_finished = true;
    m_tick.stop();
    m_reporter.summary(results());
    // Told from the event loop, never from inside an engine's step.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(int(exitCode())); }, Qt::QueuedConnection);
}
