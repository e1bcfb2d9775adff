-- Every grant seeded before this version is void: the built-in roles start
-- again from the grants of s02_identity_grants.sql and of later versions.
DELETE FROM role_permissions;
