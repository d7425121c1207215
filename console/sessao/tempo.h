#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTime>
#include <QTimer>

#include <functional>

// The session's view of time, so its tests run in virtual time.

// A one-shot timer: started, it fires once after its interval. Starting it
// while it runs keeps the pending tick where it is.
class Temporizador {
public:
    virtual ~Temporizador() = default;
    virtual void iniciar() = 0;
    virtual void parar() = 0;
    virtual bool ativo() const = 0;
    std::function<void()> aoDisparar;
};

// Milliseconds from an arbitrary start; never goes back.
class Relogio {
public:
    virtual ~Relogio() = default;
    virtual qint64 agoraMs() const = 0;
};

class TemporizadorQt : public Temporizador {
public:
    TemporizadorQt(QTimer& timer, int intervaloMs) : m_timer(timer) {
        m_timer.setInterval(intervaloMs);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (aoDisparar)
                aoDisparar();
        });
    }
    void iniciar() override {
        if (!m_timer.isActive())
            m_timer.start();
    }
    void parar() override { m_timer.stop(); }
    bool ativo() const override { return m_timer.isActive(); }

private:
    QTimer& m_timer;
};

// Monotonic, so a change of the system time cannot re-arm anything early.
class RelogioMonotonico : public Relogio {
public:
    RelogioMonotonico() { m_inicio.start(); }
    qint64 agoraMs() const override { return m_inicio.elapsed(); }

private:
    QElapsedTimer m_inicio;
};

// The local time of day, for stamping what arrives; tests set it.
class Horario {
public:
    virtual ~Horario() = default;
    virtual QTime agora() const = 0;
};

class HorarioLocal : public Horario {
public:
    QTime agora() const override { return QTime::currentTime(); }
};
