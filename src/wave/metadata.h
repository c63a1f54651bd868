// The metadata of recorder takes kept through a join.
#pragma once
