#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

inline constexpr const char* TituloAplicacao = "Marnel Orvia";

// Every box the console shows: always one OK button.
struct CaixaMensagem {
    QMessageBox::Icon icone = QMessageBox::Critical;
    QString titulo;
    QString texto;
    QString detalhe; // shown behind "Show Details..." when not empty
};

// How a window shows its boxes. It returns at once, with the box up; the
// window resumes in `aoFechar` once the operator has answered. No event loop
// runs inside the caller, so no handler ever runs inside another.
using AoFecharCaixa = std::function<void()>;
using ExibirCaixa = std::function<void(const CaixaMensagem&, AoFecharCaixa aoFechar)>;

// A QMessageBox, modal to the whole application, shown without a loop of its own.
ExibirCaixa caixaModal(QWidget* pai);

// The report of an error a handler could not deal with: the error's text with
// a full stop, under the application's title.
CaixaMensagem caixaDeErro(const QString& texto, const QString& detalhe = {});
