#pragma once

#include "AvestApi.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

class TCertInfo;
struct TEDInfo;

using CertificateDescriber = void (*)(const QByteArray &certificate, TCertInfo &info);

// The Avest message library of the signing component, loaded with dlopen by its file name.
class TAvestLibrary
{
public:
    // Null when the library is not there or unusable (then signing falls back to the providers);
    // throws "сбой при обращении к AvestCSP : код ошибки N" when it is there but cannot be loaded.
    // describe fills a certificate's description from its DER bytes (the signing component's parser).
    static std::unique_ptr<TAvestLibrary> Load(const QString &fileName, CertificateDescriber describe);
    ~TAvestLibrary();

    bool IsLoaded() const { return m_handle != nullptr; }
    const avest::EntryPoints &Api() const { return m_api; }

    // A failing status becomes the exception: error text, " (", label, ") ", code - 0xE82A0100.
    void CheckAvestResult(const char *label, avest::Status status, avest::Handle connection) const;

    // certificate: the signer's certificate as given by the container; filled into info.
    void Sign(const QByteArray &text, QByteArray &signature, const QByteArray *certificate, TCertInfo *info);
    void Verify(const QByteArray &text, const QByteArray &signature, TEDInfo &result, TCertInfo *info,
                const QDateTime &revocationCheckingTime, bool readAttributeCertificates);
    void Import(const QByteArray &certificate);
    void ReadAttributeCertificate(avest::Handle connection, avest::Handle certificate, TCertInfo &info);

private:
    TAvestLibrary() = default;
    QByteArray TwoStepCertAttr(avest::Handle connection, avest::Handle certificate, std::uint32_t attribute,
                               const std::uint32_t *index, const char *label1, const char *label2);

    void *m_handle = nullptr;
    CertificateDescriber m_describe = nullptr;
    avest::EntryPoints m_api;
};
