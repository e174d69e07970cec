#pragma once

#include <QByteArray>
#include <QString>

// The compound file container of legacy office documents, reduced to what a workbook needs:
// one stream in the root storage, 512-byte sectors, version 3.
namespace workbook {

// The whole file holding `stream` under `name`. A stream shorter than the mini stream cutoff
// (4096 bytes) is padded with zeros to it, so no mini stream is ever needed.
QByteArray compoundFile(const QString &name, QByteArray stream);

} // namespace workbook
