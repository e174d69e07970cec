/*
 * Declares the calling interface of the Avest message library that TAvestLibrary opens at run
 * time: status codes, attribute and flag numbers, two argument structs, and one function-pointer
 * type for each entry point. TAvestLibrary::Load fills EntryPoints by dlsym. Every call it then
 * makes returns a Status, which CheckAvestResult turns into an exception unless it is 0. Nothing
 * declared here owns a handle: callers close handles and end sessions themselves through
 * AvCmCloseHandle and AvCmLogout.
 */
#pragma once

#include <cstdint>

// The Avest message library, loaded at run time by its file name. Every call returns a status,
// 0 meaning success; handles are the library's own.
namespace avest {

using Status = std::uint32_t;
using Handle = void *;

// The shown callers treat these two as normal ends, not failures: NothingToEnumerate when
// AvCmOpenCertEnum finds nothing, and NoMoreItems when AvCmEnumGet runs past the last item.
inline constexpr Status NothingToEnumerate = 0xE82A0126;
inline constexpr Status NoMoreItems = 0xE82A0125;
// Subtracted from a failing status to give the code in the exception text, e.g. 0xE82A0125 gives
// 37.
inline constexpr Status ErrorBase = 0xE82A0100;

// Attribute numbers passed to AvCmGetCertAttr, AvCmGetSignAttr and AvCmMsgSetAttribute; AttrOid
// and AttrAsString are read with an attribute index, the others without one.
inline constexpr std::uint32_t AttrCertificateAttribute = 803;
inline constexpr std::uint32_t AttrCount = 804;
inline constexpr std::uint32_t AttrOid = 4162;
inline constexpr std::uint32_t AttrAsString = 4163;
inline constexpr std::uint32_t AttrEncodedCertificate = 45;
inline constexpr std::uint32_t AttrSignatureValue = 18;

// Flags for login, opening and signing messages, encoded output and enumeration; EnumFirst starts
// an enumeration and EnumNext continues it.
inline constexpr std::uint32_t LoginSign = 1;
inline constexpr std::uint32_t LoginVerify = 4;
inline constexpr std::uint32_t MsgCreate = 256;
inline constexpr std::uint32_t MsgOpen = 512;
inline constexpr std::uint32_t MsgSignFlags = 0x2100000;
inline constexpr std::uint32_t MsgEncoded = 0x2000;
inline constexpr std::uint32_t EnumOnSign = 0x8000;
inline constexpr std::uint32_t EnumFirst = 128;
inline constexpr std::uint32_t EnumNext = 64;
inline constexpr std::uint32_t VerifyWithRevocation = 0x8000000;
inline constexpr std::uint32_t ImportAttributeCertificate = 9;

// Search condition for AvCmOpenCertEnum: Sign passes a null Value, while Verify passes the address
// of its message handle, which therefore has to stay alive for the call.
struct Criteria
{
    std::uint32_t Id;
    const void *Value;
    std::uint32_t Reserved;
};

// One parameter to AvCmVerifyCertStatus; Value points at the number rather than holding it, so
// that number must outlive the call.
struct StatusParameter
{
    std::uint32_t Id;
    const std::uint32_t *Value;
};

extern "C" {
using GetErrorInfoFn = Status (*)(Handle, Status, std::uint32_t, char *, std::uint32_t *, std::uint32_t);
using CloseHandleFn = Status (*)(Handle, std::uint32_t);
using InitFn = Status (*)(std::uint32_t);
using LoginFn = Status (*)(std::uint32_t, std::uint32_t, Handle *, std::uint32_t);
using LogoutFn = Status (*)(Handle, std::uint32_t);
using OpenMsgFn = Status (*)(Handle, const void *, std::uint32_t, Handle *, std::uint32_t);
using MsgSetAttributeFn = Status (*)(Handle, std::uint32_t, const Handle *, std::uint32_t, std::uint32_t,
                                     std::uint32_t);
using MsgSignFn = Status (*)(Handle, std::uint32_t);
using GetMsgFn = Status (*)(Handle, void *, std::uint32_t *, std::uint32_t);
using OpenCertEnumFn = Status (*)(Handle, std::uint32_t, const Criteria *, Handle *, std::uint32_t);
using GetCertAttrFn = Status (*)(Handle, std::uint32_t, const std::uint32_t *, void *, std::uint32_t *,
                                 std::uint32_t);
using VerifyCertStatusFn = Status (*)(Handle, std::uint32_t, const StatusParameter *, std::uint32_t *,
                                      std::uint32_t *, std::uint32_t);
using EnumGetFn = Status (*)(Handle, Handle *, std::uint32_t);
using GetMsgParamFn = Status (*)(Handle, std::uint32_t, void *, std::uint32_t *, std::uint32_t);
using GetMsgSignFn = Status (*)(Handle, std::uint32_t, Handle *, std::uint32_t);
using FindCertBySignFn = Status (*)(Handle, Handle *, std::uint32_t);
using MsgVerifySignFn = Status (*)(Handle, Handle, std::uint32_t);
using GetSignAttrFn = Status (*)(Handle, std::uint32_t, std::uint32_t, void *, std::uint32_t *,
                                 std::uint32_t);
using SetMsgContentFn = Status (*)(Handle, const void *, std::uint32_t);
using ImportFn = Status (*)(Handle, std::uint32_t, const void *, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t);
}

// The 20 entry points, in the order they are looked up.
struct EntryPoints
{
    // Load resolves these with calls written in this same order, each taking the next row of
    // Entries, so a new field needs its resolve call and its Entries row at the matching position.
    GetErrorInfoFn AvCmGetErrorInfo = nullptr;
    CloseHandleFn AvCmCloseHandle = nullptr;
    InitFn AvCmInit = nullptr;
    LoginFn AvCmLogin = nullptr;
    LogoutFn AvCmLogout = nullptr;
    OpenMsgFn AvCmOpenMsg = nullptr;
    MsgSetAttributeFn AvCmMsgSetAttribute = nullptr;
    MsgSignFn AvCmMsgSign = nullptr;
    GetMsgFn AvCmGetMsg = nullptr;
    OpenCertEnumFn AvCmOpenCertEnum = nullptr;
    GetCertAttrFn AvCmGetCertAttr = nullptr;
    VerifyCertStatusFn AvCmVerifyCertStatus = nullptr;
    EnumGetFn AvCmEnumGet = nullptr;
    GetMsgParamFn AvCmGetMsgParam = nullptr;
    GetMsgSignFn AvCmGetMsgSign = nullptr;
    FindCertBySignFn AvCmFindCertBySign = nullptr;
    MsgVerifySignFn AvCmMsgVerifySign = nullptr;
    GetSignAttrFn AvCmGetSignAttr = nullptr;
    SetMsgContentFn AvCmSetMsgContent = nullptr;
    ImportFn AvCmImport = nullptr;
};

} // namespace avest
