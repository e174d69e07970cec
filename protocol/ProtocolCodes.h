#pragma once

// The numbers the trading server and its clients agree on, by name. The client and the local
// exchange both use these; nothing else in either spells them as numbers.
namespace protocol {

// ID_SESSION_STAGE.
namespace stage {
enum Code : int {
    NotActivated = 14, // polled until it becomes Active
    Active = 15,       // the broker's period controls work
    Finished = 20,     // traders are told the session is over
    Closed = 25,       // closed by the broker: only the period state poll goes on
    Preparing = 30,    // another not-yet-active stage, polled like NotActivated
};
// A stage the stage poll waits on.
inline bool waitsForActivation(int code)
{
    return code == NotActivated || code == Preparing;
}
} // namespace stage

// ID_TYPE_PERIOD: the four trading periods of a session, in their order.
namespace period {
enum Type : int {
    Correction = 1,   // sellers correct their lots
    Bidding = 2,      // buyers bid, counter demands allowed
    SellerReview = 3, // sellers see their own demands tab
    FinalBidding = 4, // buyers bid again
};
inline constexpr int First = Correction;
inline constexpr int Last = FinalBidding;
inline bool isValid(int type)
{
    return type >= First && type <= Last;
}
// Periods in which buyers bid and lot clocks run.
inline bool isBuying(int type)
{
    return type == Bidding || type == FinalBidding;
}
} // namespace period

// STATE_PERIOD.
namespace periodstate {
enum Code : int {
    NotActive = 0,
    Stopped = 1,
    Paused = 2,
    Active = 3,
    Finished = 4,
};
} // namespace periodstate

// Role of the login. Roles not named here are treated as viewers.
namespace role {
enum Code : int {
    Administrator = 1, // our name; the client gives it the market-wide demand filter only
    Staff = 3,
    Broker = 4, // the moderator: opens and closes sessions, runs periods
    Trader = 5,
    FirmTrader = 6,
    Inspector = 8, // our name; the client gives it the market-wide demand filter only
    Viewer = 10,
};
inline bool isStaff(int code)
{
    return code == Staff || code == Broker;
}
inline bool isTrader(int code)
{
    return code == Trader || code == FirmTrader;
}
} // namespace role

// BUYER_STATE and ID_NAPRAV: the side a trader takes.
namespace side {
enum Code : int {
    Buyer = 1,
    Seller = 2,
};
} // namespace side

// ID_FIRM_TYPE of GetFirmsParamsByDeal: the rows after the seller and the buyer.
namespace firmtype {
enum Code : int {
    BuyerClient = 3,
    SellerClient = 4,
    BuyerSubdivision = 5,
    SellerSubdivision = 6,
};
} // namespace firmtype

// ErrCode values of a false result that callers treat specially.
namespace reply {
enum Code : int {
    Refused = 1,             // a plain refusal, as the exchange gives it
    NoData = 6,              // the list is empty
    ConfirmationNeeded = 85, // the bid needs the trader's confirmation
    Unchanged = 101,         // nothing changed since the last request
};
} // namespace reply

} // namespace protocol
