#pragma once

#include "common/pseudoterminal.h"
#include "link/numeracaoportas.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The system's list of serial ports, as the test sets it.
struct FontePortasFalsa : portas::FonteDePortas {
    QList<portas::PortaDoSistema> portas;
    QList<portas::PortaDoSistema> portasDoSistema() const override { return portas; }
};

// A device folder of our own: nodes that lead to pseudo-terminals, and
// /dev/serial/by-id links to them, beside a files folder and a program folder.
struct ArvoreDispositivos {
    QTemporaryDir pasta;
    FontePortasFalsa fonte;
    std::vector<std::unique_ptr<PseudoTerminal>> terminais;

    ArvoreDispositivos() {
        for (const char* sub : {"dev/serial/by-id", "dev/serial/by-path", "arquivos", "programa"})
            QDir(pasta.path()).mkpath(QString::fromLatin1(sub));
    }
    QString raiz() const { return pasta.filePath(QStringLiteral("dev")); }
    QString arquivos() const { return pasta.filePath(QStringLiteral("arquivos")); }
    QString programa() const { return pasta.filePath(QStringLiteral("programa")); }
    QString no(const QString& nome) const { return QDir(raiz()).filePath(nome); }
    QString porId(const QString& nome) const {
        return raiz() + QStringLiteral("/serial/by-id/") + nome;
    }
    QStringList pastasLinks() const { return {arquivos(), programa()}; }
    QString arquivoTabela() const {
        return QDir(arquivos()).filePath(QLatin1String(portas::NomeTabelaPortas));
    }

    QString porPath(const QString& nome) const {
        return raiz() + QStringLiteral("/serial/by-path/") + nome;
    }

    // Plugs a device in at `nomeNo`, with a by-id and a by-path name unless
    // they are empty.
    bool conectar(const QString& nomeNo, const QString& nomePorId = {},
                  portas::PortaDoSistema dados = {}, const QString& nomePorPath = {}) {
        auto terminal = std::make_unique<PseudoTerminal>();
        if (!terminal->open() || !QFile::link(terminal->devicePath(), no(nomeNo)))
            return false;
        // A by-id name already there is taken over, as udev does for identical devices.
        if (!nomePorId.isEmpty()) {
            QFile::remove(porId(nomePorId));
            if (!QFile::link(QStringLiteral("../../") + nomeNo, porId(nomePorId)))
                return false;
        }
        if (!nomePorPath.isEmpty() &&
            !QFile::link(QStringLiteral("../../") + nomeNo, porPath(nomePorPath)))
            return false;
        terminais.push_back(std::move(terminal));
        dados.no = nomeNo;
        fonte.portas.append(dados);
        return true;
    }

    // Takes a device away with its links, as an unplug does.
    void desconectar(const QString& nomeNo) {
        for (const char* sub : {"/serial/by-id", "/serial/by-path"}) {
            const QDir pasta(raiz() + QLatin1String(sub));
            for (const QString& nome :
                 pasta.entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot))
                if (QFileInfo(pasta.filePath(nome)).symLinkTarget() == no(nomeNo))
                    QFile::remove(pasta.filePath(nome));
        }
        QFile::remove(no(nomeNo));
        fonte.portas.removeIf([&](const portas::PortaDoSistema& p) { return p.no == nomeNo; });
    }

    // A numbering as a fresh start of the console makes it.
    std::unique_ptr<portas::NumeracaoPortas> numeracao() {
        auto numeracao = std::make_unique<portas::NumeracaoPortas>(pastasLinks(), raiz(), &fonte);
        numeracao->atualizar();
        return numeracao;
    }

    QByteArray tabela() const {
        QFile arquivo(arquivoTabela());
        return arquivo.open(QIODevice::ReadOnly) ? arquivo.readAll() : QByteArray();
    }
};
