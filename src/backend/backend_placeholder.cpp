// Replaced by the backend services.
