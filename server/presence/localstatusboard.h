#pragma once

#include "statusboard.h"

// The states of a server on its own, in memory: its users are all there is.
class LocalStatusBoard : public StatusBoard
{
public:
    void set(const QByteArray &name, const UserStatus &status) override { keep(name, status); }
};
