/*
 * Declares the identity package's failure values as inline constants, so that the translation
 * units including this header share one object per kind and a comparison by identity holds across
 * them.
 */
#pragma once
// Error values of the identity package, compared by identity (errors::Is).
#include "pkg/errors/errors.hpp"

namespace auth {

inline const errors::Kind ErrNotFound{"not found"};
// The flow tests expect this same text as the message of refused password changes.
inline const errors::Kind ErrInvalidCredentials{"invalid credentials"};
inline const errors::Kind ErrAccountDisabled{"account disabled"};
inline const errors::Kind ErrEmailAlreadyRegistered{"email already registered"};
inline const errors::Kind ErrInvalidRegistrationInput{"invalid registration input"};
inline const errors::Kind ErrInvalidReferralCode{"invalid referral code"};
inline const errors::Kind ErrEmailVerificationRequired{"email verification required"};
inline const errors::Kind ErrVerificationCodeInvalid{"verification code invalid or expired"};
inline const errors::Kind ErrTooManyAttempts{"too many wrong attempts; request a new code"};
inline const errors::Kind ErrEmailAlreadyVerified{"email already verified"};

}  // namespace auth
