#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The one way the console writes a file whole: its INI, its port table and
// the monitor's "Salvar como…" all come here.
//
// A regular file is written into a new file of its folder and renamed over
// the old one once everything is on disk, keeping the old file's mode (and
// owner, where it is another user's and root saves). A failed or short write
// or flush leaves the old file as it was. Through a link the file it points at
// is replaced and the link stays.
//
// Where the folder takes no new file (or the old file's owner cannot be kept)
// but the file itself is writable, it is rewritten in place: the part past
// its old end is written first, so a full disk is met while the old bytes are
// still untouched and the file is cut back to them; only then are the old
// bytes overwritten. Only an error while overwriting blocks the file already
// holds (an I/O error) can leave it incomplete, and the reason says so.
//
// A FIFO or a character device is written directly, never waiting to open;
// a FIFO nobody reads, a link that leads nowhere, a block device and a socket
// are refused. Returns why it failed, in words for the operator, if it did.
std::optional<QString> gravarArquivoInteiro(const QString& caminho, const QByteArray& dados);

// Why writing a file failed, from the system's error number, in Portuguese.
QString motivoFalhaGravacao(int erro);
