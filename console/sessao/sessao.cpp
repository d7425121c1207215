#include "sessao/sessao.h"

#include "link/arquivoconfiguracao.h"
#include "link/mensagem.h"
#include "link/motivoabertura.h"
#include "link/portas.h"
#include "link/quadros.h"
#include "panel/tabelatamanhos.h"

#include <QMetaObject>

#include <cstdio>
#include <variant>

SessaoConsole::SessaoConsole(PortaSerial& porta, Temporizador& timer2, const Relogio& relogio,
                             VisaoSessao& visao, QString pastaArquivos, QObject* parent)
    : QObject(parent), m_porta(porta), m_timer2(timer2), m_relogio(relogio), m_visao(visao),
      m_pastaArquivos(std::move(pastaArquivos)) {
    static const HorarioLocal horarioLocal;
    m_horario = &horarioLocal;
    m_timer2.aoDisparar = [this] { Timer2Timer(); };
    connect(&m_porta, &PortaSerial::dadosDisponiveis, this, &SessaoConsole::VaComm1RxFlag);
    connect(&m_porta, &PortaSerial::dispositivoPerdido, this, &SessaoConsole::aoPerderDispositivo);
    // Enabled as built: its first tick finds the step at 0 and sends nothing.
    m_timer2.iniciar();
}

// ---------------------------------------------------------------- port

void SessaoConsole::abrir(int numero, const QString& dispositivo, int taxa) {
    PortaSerial::FalhaAbertura falha;
    if (!m_porta.abrir(dispositivo, taxa, &falha)) {
        // The box keeps its plain text; why the port did not open goes behind
        // its details, to the monitor, and to the terminal for whoever
        // started the console there.
        const QString motivo = portas::explicarFalhaAbertura(numero, dispositivo, falha);
        std::fprintf(stderr, "%s\n", qUtf8Printable(motivo));
        m_registro.registrarFalha(agora(), motivo);
        exibir(QStringLiteral("Falha na abertura da porta serial..."), motivo);
        return;
    }
    m_portaAberta = numero;
    m_releitura = false;
    m_receptor.limpar();
    m_lidos.clear();
    m_erroArmado = true;
    iniciarLeitura();
    m_visao.portaAbriu();
}

void SessaoConsole::iniciarLeitura() {
    m_passo = 1;
    m_timer2.iniciar();
}

void SessaoConsole::fechar() {
    m_porta.fechar();
    portaFechada();
}

void SessaoConsole::portaFechada() {
    // What came before the close is not judged afterwards: it would change
    // a panel whose port is gone. It did arrive, so the monitor shows it.
    registrarPendentes();
    m_receptor.limpar();
    m_visao.portaFechou();
}

void SessaoConsole::registrarPendentes() {
    for (const Lido& lido : std::exchange(m_lidos, {})) {
        if (lido.descarte)
            m_registro.registrarDescartado(lido.hora, *lido.descarte);
        else
            m_registro.registrarRecebido(lido.hora, lido.mensagem);
    }
}

void SessaoConsole::aoPerderDispositivo(const QString& motivo) {
    portaFechada();
    exibir(QStringLiteral("A porta serial %1 foi fechada: o dispositivo deixou de "
                          "responder ou foi desconectado")
               .arg(portas::nomePorta(m_portaAberta)),
           motivo);
}

// ---------------------------------------------------------------- commands

PortaSerial::ResultadoEscrita SessaoConsole::escreverQuadro(const QByteArray& quadro) {
    const PortaSerial::ResultadoEscrita resultado = m_porta.escrever(quadros::paraEnvio(quadro));
    if (resultado == PortaSerial::ResultadoEscrita::FilaCheia)
        exibir(QStringLiteral("Output buffer is full. Please check comm status."));
    return resultado;
}

void SessaoConsole::enviarComando(const QByteArray& quadro) {
    switch (escreverQuadro(quadro)) {
    case PortaSerial::ResultadoEscrita::Enfileirado:
        m_registro.registrarEnviado(agora(), quadro);
        break;
    case PortaSerial::ResultadoEscrita::PortaFechada:
        m_registro.registrarNaoEnviado(agora(), quadro);
        break;
    case PortaSerial::ResultadoEscrita::FilaCheia:
        break; // its box says so
    }
}

// ---------------------------------------------------------------- read-back

void SessaoConsole::Timer2Timer() {
    m_timer2.parar();
    // The requests are not logged: the monitor shows only their answers.
    if (m_passo >= 1 && m_passo <= MaximoLinhasDisplay)
        escreverQuadro(quadros::pedirLinha(m_passo));
    else if (m_passo == MaximoLinhasDisplay + 1)
        escreverQuadro(quadros::pedirTamanho());
}

void SessaoConsole::VaComm1RxFlag() {
    // Nothing is received or judged while a box is up: the bytes wait in the
    // port, and are taken once it is answered.
    if (m_caixaAberta || m_encerrada)
        return;
    lerPorta();
    tratarMensagensCompletas();
}

void SessaoConsole::retomarRecepcao() {
    if (m_caixaAberta || m_encerrada)
        return;
    m_porta.limitarLeitura(0);
    if (!m_porta.estaAberta()) {
        registrarPendentes();
        m_receptor.limpar();
        return;
    }
    lerPorta();
    tratarMensagensCompletas();
}

void SessaoConsole::lerPorta() {
    const QByteArray bytes = m_porta.lerTudo();
    const QTime hora = agora();
    // Message by message, so a drop report takes its place among the
    // messages of the same read.
    for (qsizetype pos = 0; pos < bytes.size();) {
        qsizetype fim = bytes.indexOf('\r', pos);
        fim = fim < 0 ? bytes.size() : fim + 1;
        if (fim < bytes.size() && bytes[fim] == '\n')
            ++fim;
        for (Descarte& descarte :
             m_receptor.acrescentar(QByteArrayView(bytes).sliced(pos, fim - pos)))
            m_lidos.push_back({hora, {}, std::move(descarte)});
        while (std::optional<QByteArray> mensagem = m_receptor.proximaMensagem())
            m_lidos.push_back({hora, std::move(*mensagem), std::nullopt});
        pos = fim;
    }
}

void SessaoConsole::tratarMensagensCompletas() {
    while (!m_caixaAberta && m_porta.estaAberta() && !m_lidos.empty()) {
        const Lido lido = std::move(m_lidos.front());
        m_lidos.pop_front();
        if (lido.descarte) {
            m_registro.registrarDescartado(lido.hora, *lido.descarte);
            continue;
        }
        m_registro.registrarRecebido(lido.hora, lido.mensagem);
        TratarMensagem(lido.mensagem);
    }
}

bool SessaoConsole::caixaDeErroArmada() const {
    return m_erroArmado || m_relogio.agoraMs() - m_ultimoErroMs >= RearmeCaixaErroMs;
}

void SessaoConsole::TratarMensagem(const QByteArray& texto) {
    const mensagens::Mensagem mensagem = mensagens::analisar(texto);
    if (const auto* erro = std::get_if<mensagens::ErroConversao>(&mensagem)) {
        // One box for a storm of garbage (a wrong baud rate), so "Fechar
        // serial" stays within reach; the rest go to the monitor only.
        const bool armada = caixaDeErroArmada();
        m_erroArmado = false;
        m_ultimoErroMs = m_relogio.agoraMs();
        if (armada)
            exibir(erro->texto());
        return;
    }
    m_erroArmado = true;
    if (const auto* linha = std::get_if<mensagens::LinhaRecebida>(&mensagem)) {
        if (linha->linha < 1 || linha->linha > MaximoLinhasDisplay)
            return;
        m_visao.mostrarLinha(linha->linha, linha->texto);
        ++m_passo;
        m_timer2.iniciar();
    } else if (const auto* tamanho = std::get_if<mensagens::TamanhoRecebido>(&mensagem)) {
        const bool respostaDaLeitura = m_passo == MaximoLinhasDisplay + 1;
        const int antes = m_visao.indiceTamanho();
        if (const std::optional<int> indice =
                BuscarTamanhoDisplay(tamanho->colunas, tamanho->linhas))
            m_visao.selecionarTamanho(*indice);
        // The new size's rules have just emptied the lines read back: read
        // them again, into the new panel, once. The second answer ends the
        // chain whatever it says, so a module whose answer keeps changing is
        // not asked forever.
        if (respostaDaLeitura && m_visao.indiceTamanho() != antes && !m_releitura) {
            m_releitura = true;
            iniciarLeitura();
        } else {
            m_passo = 0;
            m_releitura = false;
        }
    }
}

// ---------------------------------------------------------------- monitor

void SessaoConsole::salvarRegistro(const QString& caminho) {
    const std::optional<QString> falha = gravarArquivoInteiro(caminho, m_registro.paraSalvar());
    if (falha)
        exibir(QStringLiteral("Não foi possível salvar o registro em \"%1\": %2")
                   .arg(caminho, *falha));
}

// ---------------------------------------------------------------- boxes

void SessaoConsole::exibir(const QString& texto, const QString& detalhe) {
    if (m_encerrada)
        return;
    m_caixasEmEspera.push_back({texto, detalhe});
    if (!m_caixaAberta)
        mostrarProximaCaixa();
}

void SessaoConsole::mostrarProximaCaixa() {
    const Caixa caixa = std::move(m_caixasEmEspera.front());
    m_caixasEmEspera.pop_front();
    m_caixaAberta = true;
    // Bytes that come meanwhile wait in the operating system, not in a
    // buffer of ours that nothing bounds.
    m_porta.limitarLeitura(Receptor::LimiteSemCr);
    m_visao.exibirCaixa(caixa.texto, caixa.detalhe);
}

void SessaoConsole::caixaRespondida() {
    if (!m_caixaAberta)
        return;
    m_caixaAberta = false;
    // The time a box is up counts as part of a storm.
    if (!m_erroArmado)
        m_ultimoErroMs = m_relogio.agoraMs();
    if (!m_caixasEmEspera.empty()) {
        mostrarProximaCaixa();
        return;
    }
    if (std::exchange(m_fecharAposCaixas, false)) {
        m_visao.fecharJanela();
        return;
    }
    // The port raised no event for what came while the box was up; nor does
    // it for what came while its handler ran. Handle it from the event loop.
    QMetaObject::invokeMethod(this, &SessaoConsole::retomarRecepcao, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- closing

bool SessaoConsole::gravarConfiguracao(int portaSelecionada) const {
    return configuracao::gravarPorta(configuracao::caminhoArquivo(m_pastaArquivos),
                                     portaSelecionada);
}

bool SessaoConsole::pedirFechamento(int portaSelecionada) {
    if (m_caixaAberta) {
        m_fecharAposCaixas = true;
        return false;
    }
    if (m_configuracaoGravada)
        return true;
    m_configuracaoGravada = true;
    if (gravarConfiguracao(portaSelecionada))
        return true;
    // The old file stays as it was; the window closes once this is read.
    m_fecharAposCaixas = true;
    exibir(configuracao::mensagemFalhaGravacao(configuracao::caminhoArquivo(m_pastaArquivos)));
    return false;
}

void SessaoConsole::encerrar(int portaSelecionada) {
    m_caixasEmEspera.clear();
    if (std::exchange(m_caixaAberta, false))
        m_visao.recolherCaixa();
    m_fecharAposCaixas = false;
    if (!m_configuracaoGravada) {
        m_configuracaoGravada = true;
        if (!gravarConfiguracao(portaSelecionada))
            std::fprintf(stderr, "%s.\n",
                         qUtf8Printable(configuracao::mensagemFalhaGravacao(
                             configuracao::caminhoArquivo(m_pastaArquivos))));
    }
    m_encerrada = true;
    m_visao.fecharJanela();
}
