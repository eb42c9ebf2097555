#pragma once

// The tests' view of the process's one client object, which the product
// reaches only through the client functions.

class APIObject;

// The client object while it runs; null before OpenApi_Create and after
// OpenApi_Destroy. Defined with the client functions (OpenApi.cpp).
APIObject* OpenApi_InstanceForTest();
